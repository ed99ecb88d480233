#pragma once
// The records of a client's vaults: each secret sealed under its vault's key
// with the record id as associated data, beside a sealed bookkeeping box of
// the record id and the secret's length.
#include <expected>
#include <span>
#include <string>

#include "framework/base/error.hpp"
#include "plugins/coffer/arguments.hpp"
#include "plugins/coffer/client_state.hpp"
#include "plugins/coffer/guarded_bytes.hpp"

namespace dn::plugins::coffer {
// Writes `secret` into the record at `at`, replacing what it held. A vault
// that the client has no key for is made first, with a fresh random key.
void put_secret(ClientState& client, const RecordLocation& at,
                std::span<const std::uint8_t> secret);

// The secret at `at`, in guarded memory; or why it could not be read:
// NotFound for nothing there, Corrupted for a box that does not open.
std::expected<GuardedBytes, Error> get_secret(const ClientState& client, const RecordLocation& at);
}  // namespace dn::plugins::coffer
