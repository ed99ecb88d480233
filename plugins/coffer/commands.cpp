#include "plugins/coffer/commands.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "framework/app/args.hpp"
#include "framework/app/handle.hpp"
#include "plugins/coffer/snapshot.hpp"
#include "plugins/coffer/store.hpp"

namespace dn {
namespace coffer = plugins::coffer;
namespace plugins::coffer {
// A name given as text (its UTF-8 bytes) or as an array of byte values.
struct NameBytes {
  SecureBytes bytes;
};
// An array of byte values.
struct ByteArray {
  SecureBytes bytes;
};
// A store record's lifetime, nanoseconds carried into the seconds.
struct Lifetime {
  Timestamp span;
};
inline constexpr std::string_view kDurationOverflow = "overflow deserializing Duration";
inline constexpr std::string_view kExpiryOutOfRange = "lifetime beyond the range of the wall clock";
}  // namespace plugins::coffer

namespace args {
namespace {
std::expected<coffer::SecureBytes, std::string> byte_values(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  coffer::SecureBytes out;
  out.reserve(v.size());
  for (const Json& item : v) {
    if (!item.is_number_integer()) return std::unexpected(invalid_type(item, "u8"));
    bool fits = item.is_number_unsigned()
                    ? item.get<std::uint64_t>() <= 255
                    : item.get<std::int64_t>() >= 0 && item.get<std::int64_t>() <= 255;
    if (!fits) return std::unexpected(invalid_value(item, "u8"));
    out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  }
  return out;
}
}  // namespace

template <>
struct Value<coffer::NameBytes> {
  static std::expected<coffer::NameBytes, std::string> read(const Json& v) {
    if (v.is_string()) {
      const auto& text = v.get_ref<const std::string&>();
      return coffer::NameBytes{coffer::SecureBytes(text.begin(), text.end())};
    }
    if (v.is_array()) {
      if (auto bytes = byte_values(v)) return coffer::NameBytes{std::move(*bytes)};
    }
    return std::unexpected(invalid_type(v, "a string or an array of bytes"));
  }
};

template <>
struct Value<coffer::ByteArray> {
  static std::expected<coffer::ByteArray, std::string> read(const Json& v) {
    auto bytes = byte_values(v);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return coffer::ByteArray{std::move(*bytes)};
  }
};
template <>
struct Value<coffer::Lifetime> {
  static std::expected<coffer::Lifetime, std::string> read(const Json& v) {
    const Json* secs = nullptr;
    const Json* nanos = nullptr;
    if (v.is_object()) {
      auto s = v.find("secs");
      if (s == v.end()) return std::unexpected(std::string("missing field `secs`"));
      auto n = v.find("nanos");
      if (n == v.end()) return std::unexpected(std::string("missing field `nanos`"));
      secs = &*s;
      nanos = &*n;
    } else if (v.is_array()) {
      if (v.size() != 2) {
        return std::unexpected(
            fmt::format("invalid length {}, expected struct Duration with 2 elements", v.size()));
      }
      secs = &v[0];
      nanos = &v[1];
    } else {
      return std::unexpected(invalid_type(v, "struct Duration"));
    }
    auto whole = Value<std::uint64_t>::read(*secs);
    if (!whole) return std::unexpected(std::move(whole.error()));
    auto part = Value<std::uint32_t>::read(*nanos);
    if (!part) return std::unexpected(std::move(part.error()));
    std::uint64_t carry = *part / 1'000'000'000u;
    if (*whole > std::numeric_limits<std::uint64_t>::max() - carry) {
      return std::unexpected(std::string(coffer::kDurationOverflow));
    }
    return coffer::Lifetime{{*whole + carry, static_cast<std::uint32_t>(*part % 1'000'000'000u)}};
  }
};
}  // namespace args

namespace plugins::coffer {
namespace {
InvokeResponse refusal(std::string_view text) {
  return InvokeResponse::err(Json(std::string(text)));
}
InvokeResponse null_answer() { return InvokeResponse::ok_value(Json()); }

std::shared_ptr<OpenStore> find_store(const Invoke& invoke, const std::string& path) {
  auto table = invoke.app.state<OpenStores>();
  if (!table) return nullptr;
  std::lock_guard lock(table->mutex);
  auto found = table->stores.find(store_key(path));
  return found == table->stores.end() ? nullptr : found->second;
}

std::shared_ptr<Client> find_client(const OpenStore& store, const Id24& id) {
  std::shared_lock lock(store.clients_mutex);
  auto found = store.clients.find(id);
  return found == store.clients.end() ? nullptr : found->second;
}

InvokeResponse initialize(Invoke& invoke) {
  auto path = args::required<std::string>(invoke, "snapshotPath");
  if (!path) return refusal(path.error());
  auto password = args::required<std::string>(invoke, "password");
  if (!password) return refusal(password.error());
  auto hasher = invoke.app.state<PasswordHasher>();
  auto table = invoke.app.state<OpenStores>();
  if (!hasher || !table) return refusal(kNotInitialized);
  auto key = hasher->hash(*password);  // zeroes the password
  if (auto* body = std::get_if<Json>(&invoke.body)) {
    auto& sent = (*body)["password"].get_ref<std::string&>();
    sodium_memzero(sent.data(), sent.size());
  }
  if (!key) return refusal(key.error());
  auto store = std::make_shared<OpenStore>(*path, *key);
  sodium_memzero(key->data(), key->size());
  std::error_code ec;
  if (std::filesystem::exists(*path, ec)) {
    auto states = store->key.with(
        [&](std::span<const std::uint8_t, 32> k) { return read_snapshot(*path, k); });
    if (!states) return refusal(states.error().message());
    store->contents = std::move(*states);
  }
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
  if (!path) return refusal(path.error());
  auto table = invoke.app.state<OpenStores>();
  if (!table) return null_answer();
  // The table stays locked until the file is written.
  std::lock_guard lock(table->mutex);
  auto found = table->stores.find(store_key(*path));
  if (found == table->stores.end()) return null_answer();
  OpenStore& store = *found->second;
  std::shared_lock clients_lock(store.clients_mutex);
  std::unique_lock contents_lock(store.contents_mutex);
  for (const auto& [id, client] : store.clients) {
    std::shared_lock client_lock(client->mutex);
    store.contents[id] = client->state;
  }
  auto written = store.key.with([&](std::span<const std::uint8_t, 32> k) {
    return write_snapshot(store.path, k, store.contents);
  });
  if (!written) return refusal(written.error().message());
  return null_answer();
}

// The open store and the client id that a client command names, or the refusal.
struct Named {
  std::shared_ptr<OpenStore> store;
  Id24 id;
};
std::expected<Named, InvokeResponse> named(const Invoke& invoke) {
  auto path = args::required<std::string>(invoke, "snapshotPath");
  if (!path) return std::unexpected(refusal(path.error()));
  auto name = args::required<NameBytes>(invoke, "client");
  if (!name) return std::unexpected(refusal(name.error()));
  auto store = find_store(invoke, *path);
  if (!store) return std::unexpected(refusal(kNotInitialized));
  return Named{std::move(store), name_id(name->bytes)};
}

InvokeResponse create_client(Invoke& invoke) {
  auto target = named(invoke);
  if (!target) return std::move(target.error());
  auto& [store, id] = *target;
  auto client = std::make_shared<Client>();
  client->state.store_created_at = now();
  std::unique_lock lock(store->clients_mutex);
  store->clients[id] = std::move(client);
  return null_answer();
}

InvokeResponse load_client(Invoke& invoke) {
  auto target = named(invoke);
  if (!target) return std::move(target.error());
  auto& [store, id] = *target;
  std::unique_lock lock(store->clients_mutex);
  if (store->clients.contains(id)) return refusal(loaded_twice_text(id));
  std::shared_lock contents_lock(store->contents_mutex);
  auto stored = store->contents.find(id);
  if (stored == store->contents.end()) return refusal(kNoClientData);
  auto client = std::make_shared<Client>();
  client->state = stored->second;
  store->clients[id] = std::move(client);
  return null_answer();
}

// The store and the loaded client that a client command names, or the refusal.
std::expected<std::shared_ptr<Client>, InvokeResponse> client_of(const Invoke& invoke) {
  auto target = named(invoke);
  if (!target) return std::unexpected(std::move(target.error()));
  auto client = find_client(*target->store, target->id);
  if (!client) return std::unexpected(refusal(kNoClientData));
  return client;
}

SecureBytes text_bytes(const std::string& text) { return SecureBytes(text.begin(), text.end()); }

// Expiry absent, or later than `at` (equal is expired).
bool live(const StoreRecordState& record, const Timestamp& at) {
  if (!record.expiry) return true;
  if (record.expiry->secs != at.secs) return record.expiry->secs > at.secs;
  return record.expiry->nanos > at.nanos;
}

InvokeResponse byte_answer(const SecureBytes& bytes) {
  Json values = Json::array();
  for (std::uint8_t b : bytes) values.push_back(b);
  return InvokeResponse::ok_value(values);
}

InvokeResponse save_store_record(Invoke& invoke) {
  const Timestamp start = now();
  auto client = client_of(invoke);
  if (!client) return std::move(client.error());
  auto key = args::required<std::string>(invoke, "key");
  if (!key) return refusal(key.error());
  auto value = args::required<ByteArray>(invoke, "value");
  if (!value) return refusal(value.error());
  auto lifetime = args::optional<Lifetime>(invoke, "lifetime");
  if (!lifetime) return refusal(lifetime.error());
  std::optional<Timestamp> expiry;
  if (*lifetime) {
    const Timestamp& span = (*lifetime)->span;
    std::uint64_t nanos = std::uint64_t{start.nanos} + span.nanos;
    std::uint64_t carry = nanos / 1'000'000'000u;
    if (span.secs > std::numeric_limits<std::int64_t>::max() - start.secs - carry) {
      return refusal(kExpiryOutOfRange);
    }
    expiry = Timestamp{start.secs + span.secs + carry,
                       static_cast<std::uint32_t>(nanos % 1'000'000'000u)};
  }
  std::unique_lock lock((*client)->mutex);
  auto& store = (*client)->state.store;
  StoreRecordState entry{std::move(value->bytes), expiry};
  auto [at, inserted] = store.try_emplace(text_bytes(*key));
  std::optional<StoreRecordState> replaced;
  if (!inserted) replaced = std::move(at->second);
  at->second = std::move(entry);
  lock.unlock();
  if (replaced && live(*replaced, start)) return byte_answer(replaced->value);
  return null_answer();
}

InvokeResponse get_store_record(Invoke& invoke) {
  auto client = client_of(invoke);
  if (!client) return std::move(client.error());
  auto key = args::required<std::string>(invoke, "key");
  if (!key) return refusal(key.error());
  std::shared_lock lock((*client)->mutex);
  const auto& store = (*client)->state.store;
  auto found = store.find(text_bytes(*key));
  if (found == store.end() || !live(found->second, now())) return null_answer();
  return byte_answer(found->second.value);
}

// The bookkeeping box of a record: its identifier and the secret's length.
SecureBytes record_data(const Id24& record, std::size_t secret_length) {
  SecureBytes data(record.begin(), record.end());
  for (int i = 0; i < 8; ++i) data.push_back(static_cast<std::uint8_t>(secret_length >> (8 * i)));
  return data;
}

InvokeResponse save_secret(Invoke& invoke) {
  auto client = client_of(invoke);
  if (!client) return std::move(client.error());
  auto vault = args::required<NameBytes>(invoke, "vault");
  if (!vault) return refusal(vault.error());
  auto record = args::required<NameBytes>(invoke, "recordPath");
  if (!record) return refusal(record.error());
  auto secret = args::required<ByteArray>(invoke, "secret");
  if (!secret) return refusal(secret.error());
  const Id24 vault_id = name_id(vault->bytes);
  const Id24 record_id = hmac_id(record->bytes, vault_id);
  std::unique_lock lock((*client)->mutex);
  ClientState& state = (*client)->state;
  auto key = state.vault_keys.find(vault_id);
  if (key == state.vault_keys.end()) {
    SecureBytes fresh(32);
    randombytes_buf(fresh.data(), fresh.size());
    key = state.vault_keys.emplace(vault_id, fresh).first;
    state.vaults[vault_id] = VaultState{std::move(fresh), {}};
  }
  VaultState& sealed = state.vaults[vault_id];
  if (sealed.key.empty()) sealed.key = key->second;
  auto data = record_data(record_id, secret->bytes.size());
  sealed.records[record_id] =
      SealedRecord{record_id, seal_box(key->second, record_id, data), std::nullopt,
                   seal_box(key->second, record_id, secret->bytes)};
  return null_answer();
}

using Command = InvokeResponse (*)(Invoke&);
constexpr std::pair<std::string_view, Command> kCommands[] = {
    {"initialize", initialize},
    {"save", save},
    {"create_client", create_client},
    {"load_client", load_client},
    {"save_secret", save_secret},
    {"save_store_record", save_store_record},
    {"get_store_record", get_store_record},
};
}  // namespace

bool start_command(Invoke& invoke) {
  for (const auto& [name, command] : kCommands) {
    if (invoke.command == name) {
      answer_on_worker(invoke, command);
      return true;
    }
  }
  return false;
}
}  // namespace plugins::coffer
}  // namespace dn
