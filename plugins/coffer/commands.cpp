/*
 * Serves the coffer plugin's worker commands. Each handler reads its arguments from the call,
 * finds the open store in the OpenStores table by snapshot path, then finds the loaded client by
 * id, and works on that client's state under the client's lock. initialize must run first for a
 * path. create_client or load_client must then add a client before the record, secret and
 * procedure commands can find it. save copies every loaded client's state into the store's
 * contents and writes the snapshot. Locks are always taken in the order table, clients, contents,
 * client.
 */
#include "plugins/coffer/commands.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "framework/app/args.hpp"
#include "framework/app/handle.hpp"
#include "plugins/coffer/arguments.hpp"
#include "plugins/coffer/procedures.hpp"
#include "plugins/coffer/snapshot.hpp"
#include "plugins/coffer/store.hpp"
#include "plugins/coffer/vaults.hpp"

namespace dn::embedded {
extern const std::string_view global_api_coffer;
}

namespace dn::plugins::coffer {
namespace {
// Failure text for a lifetime whose expiry would pass the largest signed 64-bit second count.
constexpr std::string_view kExpiryOutOfRange = "lifetime beyond the range of the wall clock";

// A JSON null is the answer of every command that succeeds with nothing to return.
InvokeResponse null_answer() { return InvokeResponse::ok_value(Json()); }

// Overwrites the argument in the call's body once it has been read.
void wipe_argument(Invoke& invoke, std::string_view key) {
  // Only a JSON object body is searched; any other body, or a missing key, leaves the call
  // untouched.
  auto* body = std::get_if<Json>(&invoke.body);
  if (!body || !body->is_object()) return;
  if (auto found = body->find(key); found != body->end()) wipe_json(*found);
}

std::shared_ptr<OpenStore> find_store(const Invoke& invoke, const std::string& path) {
  // With no table the plugin was never initialised; the null result becomes kNotInitialized in
  // open_store.
  auto table = invoke.app.state<OpenStores>();
  if (!table) return nullptr;
  // The table lock covers only the lookup; the returned shared pointer keeps the store alive even
  // if a later initialize replaces it in the table.
  std::lock_guard lock(table->mutex);
  auto found = table->stores.find(store_key(path));
  return found == table->stores.end() ? nullptr : found->second;
}

std::shared_ptr<Client> find_client(const OpenStore& store, const Id24& id) {
  // A shared lock lets many commands look up clients at once, while create_client and load_client
  // take it exclusively.
  std::shared_lock lock(store.clients_mutex);
  auto found = store.clients.find(id);
  return found == store.clients.end() ? nullptr : found->second;
}

InvokeResponse initialize(Invoke& invoke) {
  auto path = args::required<std::string>(invoke, "snapshotPath");
  if (!path) return InvokeResponse::failure(path.error());
  auto password = args::required<std::string>(invoke, "password");
  if (!password) return InvokeResponse::failure(password.error());
  auto hasher = invoke.app.state<PasswordHasher>();
  auto table = invoke.app.state<OpenStores>();
  if (!hasher || !table) return InvokeResponse::failure(kNotInitialized);
  // The hasher zeroes the password string whatever the outcome, and the next line wipes the copy
  // still held in the call's body.
  auto key = hasher->hash(*password);  // zeroes the password
  wipe_argument(invoke, "password");
  if (!key) return InvokeResponse::failure(key.error());
  // The key is copied into guarded memory, and the plain copy is zeroed at once.
  auto store = std::make_shared<OpenStore>(*path, GuardedBytes(*key));
  sodium_memzero(key->data(), key->size());
  auto states = store->key.read([&](std::span<const std::uint8_t> k) {
    // An absent snapshot file is not an error: the inner optional is empty and the store starts
    // with no saved clients.
    return read_snapshot_if_present(*path, k.first<32>());
  });
  if (!states) return InvokeResponse::failure(snapshot_message(states.error()));
  if (*states) store->contents = std::move(**states);
  // Any store already open under the same path is swapped out, along with its loaded clients and
  // any of their unsaved state. Holding it in replaced lets its last reference drop only after the
  // table lock is released.
  std::shared_ptr<OpenStore> replaced;
  {
    std::lock_guard lock(table->mutex);
    auto& slot = table->stores[store_key(*path)];
    replaced = std::exchange(slot, std::move(store));
  }
  return null_answer();
}

InvokeResponse save(Invoke& invoke) {
  auto path = args::required<std::string>(invoke, "snapshotPath");
  if (!path) return InvokeResponse::failure(path.error());
  auto table = invoke.app.state<OpenStores>();
  // save without a table, or for a path that was never initialised, answers null rather than
  // failing.
  if (!table) return null_answer();
  // The table stays locked until the file is written.
  std::lock_guard lock(table->mutex);
  auto found = table->stores.find(store_key(*path));
  if (found == table->stores.end()) return null_answer();
  OpenStore& store = *found->second;
  std::shared_lock clients_lock(store.clients_mutex);
  std::unique_lock contents_lock(store.contents_mutex);
  // Each loaded client's state overwrites the saved state with the same id; saved clients that are
  // not loaded are written as they were read.
  for (const auto& [id, client] : store.clients) {
    std::shared_lock client_lock(client->mutex);
    store.contents[id] = client->state;
  }
  auto written = store.key.read([&](std::span<const std::uint8_t> k) {
    return write_snapshot(store.path, k.first<32>(), store.contents);
  });
  if (!written) return InvokeResponse::failure(snapshot_message(written.error()));
  return null_answer();
}

// The first two arguments of every client command: the store's path and the
// client's id.
struct ClientArgs {
  std::string path;
  Id24 id;
};
std::expected<ClientArgs, Error> client_args(const Invoke& invoke) {
  auto path = args::required<std::string>(invoke, "snapshotPath");
  if (!path) return std::unexpected(path.error());
  auto name = args::required<NameBytes>(invoke, "client");
  if (!name) return std::unexpected(name.error());
  // Commands name a client by bytes, and the store is keyed by the Id24 that name_id makes from
  // them.
  return ClientArgs{std::move(*path), name_id(name->bytes)};
}

std::expected<std::shared_ptr<OpenStore>, Error> open_store(const Invoke& invoke,
                                                            const ClientArgs& args) {
  auto store = find_store(invoke, args.path);
  // A path with no open store fails with kNotInitialized.
  if (!store) return std::unexpected(Error(kNotInitialized));
  return store;
}

// The loaded client that the arguments name, once every argument has been read.
std::expected<std::shared_ptr<Client>, Error> loaded_client(const Invoke& invoke,
                                                            const ClientArgs& args) {
  auto store = open_store(invoke, args);
  if (!store) return std::unexpected(std::move(store.error()));
  auto client = find_client(**store, args.id);
  if (!client) return std::unexpected(Error(kNoClientData));
  return client;
}

InvokeResponse create_client(Invoke& invoke) {
  auto target = client_args(invoke);
  if (!target) return InvokeResponse::failure(target.error());
  auto store = open_store(invoke, *target);
  if (!store) return InvokeResponse::failure(store.error());
  auto client = std::make_shared<Client>();
  // Only the creation time is set; every other part of the state starts empty.
  client->state.store_created_at = now();
  std::unique_lock lock((*store)->clients_mutex);
  (*store)->clients[target->id] = std::move(client);
  return null_answer();
}

InvokeResponse load_client(Invoke& invoke) {
  auto target = client_args(invoke);
  if (!target) return InvokeResponse::failure(target.error());
  auto found = open_store(invoke, *target);
  if (!found) return InvokeResponse::failure(found.error());
  OpenStore& store = **found;
  std::unique_lock lock(store.clients_mutex);
  // A client that is already loaded is refused, so its unsaved state in memory is never
  // overwritten by the saved copy.
  if (store.clients.contains(target->id))
    return InvokeResponse::failure(loaded_twice_text(target->id));
  std::shared_lock contents_lock(store.contents_mutex);
  auto stored = store.contents.find(target->id);
  // Only clients present in the contents can be loaded, either read from the snapshot at
  // initialize or copied there by save.
  if (stored == store.contents.end()) return InvokeResponse::failure(kNoClientData);
  auto client = std::make_shared<Client>();
  client->state = stored->second;
  store.clients[target->id] = std::move(client);
  return null_answer();
}

// The key's characters become the map key as raw bytes, with no terminator.
SecureBytes text_bytes(const std::string& text) { return SecureBytes(text.begin(), text.end()); }

// Expiry absent, or later than `at` (equal is expired).
bool live(const StoreRecordState& record, const Timestamp& at) {
  if (!record.expiry) return true;
  // Seconds decide unless they are equal, and then nanoseconds do; expiry {10, 5} against {10, 5}
  // is not live.
  if (record.expiry->secs != at.secs) return record.expiry->secs > at.secs;
  return record.expiry->nanos > at.nanos;
}

InvokeResponse byte_answer(std::span<const std::uint8_t> bytes) {
  Json values = Json::array();
  for (std::uint8_t b : bytes) values.push_back(b);
  return InvokeResponse::ok_value(values);
}

InvokeResponse save_store_record(Invoke& invoke) {
  // The time is read before any argument, and both the new expiry and the check on a replaced
  // record are measured from it.
  const Timestamp start = now();
  auto target = client_args(invoke);
  if (!target) return InvokeResponse::failure(target.error());
  auto key = args::required<std::string>(invoke, "key");
  if (!key) return InvokeResponse::failure(key.error());
  auto value = args::required<ByteArray>(invoke, "value");
  if (!value) return InvokeResponse::failure(value.error());
  auto lifetime = args::optional<Lifetime>(invoke, "lifetime");
  if (!lifetime) return InvokeResponse::failure(lifetime.error());
  auto client = loaded_client(invoke, *target);
  if (!client) return InvokeResponse::failure(client.error());
  std::optional<Timestamp> expiry;
  if (*lifetime) {
    const Timestamp& span = (*lifetime)->span;
    // Example: start {100, 800000000} plus span {5, 300000000} gives 1100000000 nanoseconds, a
    // carry of 1, and an expiry of {106, 100000000}.
    std::uint64_t nanos = std::uint64_t{start.nanos} + span.nanos;
    std::uint64_t carry = nanos / 1'000'000'000u;
    // The sum must stay within the signed 64-bit second range; otherwise the command fails and
    // nothing is stored.
    if (span.secs > std::numeric_limits<std::int64_t>::max() - start.secs - carry) {
      return InvokeResponse::failure(kExpiryOutOfRange);
    }
    expiry = Timestamp{start.secs + span.secs + carry,
                       static_cast<std::uint32_t>(nanos % 1'000'000'000u)};
  }
  std::unique_lock lock((*client)->mutex);
  auto& store = (*client)->state.store;
  StoreRecordState entry{std::move(value->bytes), expiry};
  // try_emplace inserts an empty entry for a new key, or finds the existing one, whose value is
  // moved out before being overwritten.
  auto [at, inserted] = store.try_emplace(text_bytes(*key));
  std::optional<StoreRecordState> replaced;
  if (!inserted) replaced = std::move(at->second);
  at->second = std::move(entry);
  // The answer is built after the client lock is released.
  lock.unlock();
  // The previous value is returned only if it was still live at the start of the call; an expired
  // one answers null.
  if (replaced && live(*replaced, start)) return byte_answer(replaced->value);
  return null_answer();
}

InvokeResponse get_store_record(Invoke& invoke) {
  auto target = client_args(invoke);
  if (!target) return InvokeResponse::failure(target.error());
  auto key = args::required<std::string>(invoke, "key");
  if (!key) return InvokeResponse::failure(key.error());
  auto client = loaded_client(invoke, *target);
  if (!client) return InvokeResponse::failure(client.error());
  std::shared_lock lock((*client)->mutex);
  const auto& store = (*client)->state.store;
  auto found = store.find(text_bytes(*key));
  // An expired record answers null just like a missing one, but it stays in the map.
  if (found == store.end() || !live(found->second, now())) return null_answer();
  return byte_answer(found->second.value);
}

InvokeResponse save_secret(Invoke& invoke) {
  auto target = client_args(invoke);
  if (!target) return InvokeResponse::failure(target.error());
  auto vault = args::required<NameBytes>(invoke, "vault");
  if (!vault) return InvokeResponse::failure(vault.error());
  auto record = args::required<NameBytes>(invoke, "recordPath");
  if (!record) return InvokeResponse::failure(record.error());
  auto secret = args::required<ByteArray>(invoke, "secret");
  // The secret is wiped from the call's body before its parse result is checked, so it is wiped
  // even when parsing failed.
  wipe_argument(invoke, "secret");
  if (!secret) return InvokeResponse::failure(secret.error());
  auto client = loaded_client(invoke, *target);
  if (!client) return InvokeResponse::failure(client.error());
  std::unique_lock lock((*client)->mutex);
  // The secret is stored under the location made from the vault and record names.
  put_secret((*client)->state, generic_location(vault->bytes, record->bytes), secret->bytes);
  return null_answer();
}

InvokeResponse execute_procedure(Invoke& invoke) {
  auto target = client_args(invoke);
  if (!target) return InvokeResponse::failure(target.error());
  auto procedure = args::required<ProcedureRequest>(invoke, "procedure");
  // As with secrets, the procedure argument is wiped from the body whether or not it parsed.
  wipe_argument(invoke, "procedure");
  if (!procedure) return InvokeResponse::failure(procedure.error());
  auto client = loaded_client(invoke, *target);
  if (!client) return InvokeResponse::failure(client.error());
  std::unique_lock lock((*client)->mutex);
  // The procedure runs under the client's exclusive lock, and its result is answered as an array
  // of bytes.
  auto answer = run_procedure((*client)->state, *procedure);
  lock.unlock();
  if (!answer) return InvokeResponse::failure(answer.error());
  return byte_answer(*answer);
}

// The manifest's commands in the order of its default set; removing secrets,
// records and stores is not served here.
const TableEntry<WorkerCommand> kCommands[] = {
    {"create_client", true, create_client},
    {"get_store_record", true, get_store_record},
    {"initialize", true, initialize},
    {"execute_procedure", true, execute_procedure},
    {"load_client", true, load_client},
    {"save_secret", true, save_secret},
    {"save_store_record", true, save_store_record},
    {"save", true, save},
    {"destroy"},
    {"remove_secret"},
    {"remove_store_record"},
};
}  // namespace

// The span also covers the entries with no handler.
std::span<const TableEntry<WorkerCommand>> command_table() { return kCommands; }

// The permission manifest lists every command line made from the table.
acl::Manifest manifest() { return acl::command_manifest(command_lines(command_table())); }
std::string_view global_api_script() { return embedded::global_api_coffer; }
}  // namespace dn::plugins::coffer
