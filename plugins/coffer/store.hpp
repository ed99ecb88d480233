#pragma once
// The open secret stores: the snapshot key in guarded memory, the client
// states read from the snapshot file, and the clients loaded in this process.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "plugins/coffer/client_state.hpp"
#include "plugins/coffer/coffer_plugin.hpp"

namespace dn::plugins::coffer {
inline constexpr std::string_view kNotInitialized = "coffer not initialized";
inline constexpr std::string_view kNoClientData = "error loading client data; no data present";

// A client created or loaded in this process; its state is what the next
// save writes.
struct Client {
  mutable std::shared_mutex mutex;
  ClientState state;
};

struct OpenStore {
  OpenStore(std::string path, GuardedBytes key) : path(std::move(path)), key(std::move(key)) {}
  std::string path;
  GuardedBytes key;  // the snapshot key, 32 bytes
  mutable std::shared_mutex contents_mutex;
  ClientStates contents;  // the snapshot contents
  mutable std::shared_mutex clients_mutex;
  std::map<Id24, std::shared_ptr<Client>> clients;  // loaded clients
};

// The first 24 bytes of HMAC-SHA-512 of message under key.
Id24 hmac_id(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);
// The identifier of a client or vault name: its own HMAC key and message.
Id24 name_id(std::span<const std::uint8_t> name);
// "ClientId(" + the id in unpadded URL-safe base64 + ")".
std::string client_id_text(const Id24& id);
std::string loaded_twice_text(const Id24& id);

// The key of a snapshot path in the open-store table: repeated separators, a
// trailing separator and "." components after the first make no difference.
std::string store_key(std::string_view path);

// The current wall-clock time.
Timestamp now();
}  // namespace dn::plugins::coffer
