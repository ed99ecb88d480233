#pragma once
// The key procedures that run inside a client: SLIP-10 seeds and Ed25519
// derivation, BIP-39 mnemonics, public keys and Ed25519 signatures. Inputs
// are read from the client's vault records and outputs written into them;
// only public results come back.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "framework/base/error.hpp"
#include "plugins/coffer/arguments.hpp"
#include "plugins/coffer/client_state.hpp"

namespace dn::plugins::coffer {
inline constexpr std::size_t kDefaultSeedBytes = 64;
// The largest seed that SLIP10Generate makes; HMAC-SHA-512 hashes anything
// past 128 bytes down first, so longer seeds add nothing.
inline constexpr std::size_t kMaxSeedBytes = 1024;

// "procedure: fatal procedure error {}" and "engine: fatal engine error: {}".
std::string procedure_failure(std::string_view what);
std::string engine_failure(std::string_view what);

// The answer bytes of the procedure, or its failure message.
std::expected<SecureBytes, Error> run_procedure(ClientState& client,
                                                const ProcedureRequest& request);
}  // namespace dn::plugins::coffer
