/*
 * Runs each key procedure against one client's vault. run_procedure starts libsodium and picks the
 * run overload that matches the request's type. Each overload reads input records through
 * input_secret, keeps secrets in GuardedBytes or in arrays it wipes, writes results with
 * put_secret, and returns bytes to the caller: empty after a store, a chain code, a generated
 * mnemonic, a public key or a signature. Failures become messages shaped by procedure_failure, or
 * by engine_failure when the stored record is corrupted.
 */
#include "plugins/coffer/procedures.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>

#include "framework/base/error.hpp"
#include "plugins/coffer/bip39.hpp"
#include "plugins/coffer/slip10.hpp"
#include "plugins/coffer/vaults.hpp"

namespace dn::plugins::coffer {
namespace {
using Answer = std::expected<SecureBytes, Error>;

// A Corrupted failure from the vault is an engine failure; any other failure to get the secret is
// the procedure's.
std::expected<GuardedBytes, Error> input_secret(const ClientState& client,
                                                const RecordLocation& at) {
  auto secret = get_secret(client, at);
  if (!secret && secret.error().is(ErrorKind::Corrupted))
    return std::unexpected(engine_failure(secret.error().text));
  if (!secret) return std::unexpected(procedure_failure(secret.error().text));
  return std::move(*secret);
}

// A record that holds a private key: 32 raw bytes, or an extended key whose
// first 32 bytes are the key.
std::expected<GuardedBytes, Error> private_key(const ClientState& client,
                                               const RecordLocation& at) {
  auto secret = input_secret(client, at);
  // A failed lookup passes through unchanged; a 64-byte extended key is accepted because both uses
  // read only its first 32 bytes.
  if (secret && secret->size() != 32 && secret->size() != kExtendedKeyBytes)
    return std::unexpected(procedure_failure(fmt::format(
        "the record holds {} bytes, which is neither a 32-byte key nor a 64-byte extended key",
        secret->size())));
  return secret;
}

// Ed25519's secret key (seed and public key) of a 32-byte private key.
struct SigningKey {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
  explicit SigningKey(const GuardedBytes& key) {
    key.read([&](std::span<const std::uint8_t> k) {
      // crypto_sign_seed_keypair reads exactly 32 bytes of seed, so the leading 32 bytes of an
      // extended key serve as the seed.
      crypto_sign_seed_keypair(public_key.data(), secret_key.data(), k.data());
    });
  }
  // The secret key is held in an ordinary array, so it is wiped on destruction; copying is deleted
  // so that no second copy outlives it unwiped.
  ~SigningKey() { sodium_memzero(secret_key.data(), secret_key.size()); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
};

SecureBytes bytes_of(std::span<const std::uint8_t> bytes) {
  return SecureBytes(bytes.begin(), bytes.end());
}

Answer run(ClientState& client, const Slip10Generate& request) {
  // Example: with no size given the seed has 64 bytes; a size of 0 or of 1,025 is refused before
  // anything is drawn.
  const std::uint64_t size = request.size_bytes.value_or(kDefaultSeedBytes);
  if (size == 0 || size > kMaxSeedBytes)
    return std::unexpected(procedure_failure(
        fmt::format("a seed of {} bytes; seeds have 1 to {} bytes", size, kMaxSeedBytes)));
  GuardedBytes seed(static_cast<std::size_t>(size));
  seed.write([](std::span<std::uint8_t> out) { randombytes_buf(out.data(), out.size()); });
  // The seed goes into the output record; the answer is empty, so the seed never leaves the vault.
  seed.read([&](std::span<const std::uint8_t> s) { put_secret(client, request.output, s); });
  return SecureBytes();
}

Answer run(ClientState& client, const Slip10Derive& request) {
  auto input = input_secret(client, request.input);
  if (!input) return std::unexpected(std::move(input.error()));
  GuardedBytes extended;
  // A seed input is first turned into the master extended key; a key input must already be a
  // 64-byte extended key and is moved into place, not copied.
  if (request.source == Slip10Derive::Source::Seed) {
    extended = input->read([](std::span<const std::uint8_t> seed) { return slip10_master(seed); });
  } else if (input->size() == kExtendedKeyBytes) {
    extended = std::move(*input);
  } else {
    return std::unexpected(
        procedure_failure(fmt::format("the record holds {} bytes, which is no {}-byte extended key",
                                      input->size(), kExtendedKeyBytes)));
  }
  // A refused chain leaves the key as it was; it is discarded and nothing is stored.
  if (auto derived = slip10_derive(extended, request.chain); !derived)
    return std::unexpected(procedure_failure(derived.error().text));
  // The whole extended key is stored; the answer holds only bytes 32 to 63, the chain code.
  return extended.read([&](std::span<const std::uint8_t> key) {
    put_secret(client, request.output, key);
    return bytes_of(key.subspan(32, 32));
  });
}

Answer store_seed(ClientState& client, const RecordLocation& output,
                  std::span<const std::uint8_t> mnemonic,
                  std::span<const std::uint8_t> passphrase) {
  auto seed = bip39_seed(mnemonic, passphrase);
  // When no seed comes of the mnemonic, nothing is stored and the failure's text becomes a
  // procedure failure.
  if (!seed) return std::unexpected(procedure_failure(seed.error().text));
  seed->read([&](std::span<const std::uint8_t> s) { put_secret(client, output, s); });
  return SecureBytes();
}

Answer run(ClientState& client, const Bip39Recover& request) {
  return store_seed(client, request.output, request.mnemonic, request.passphrase);
}

Answer run(ClientState& client, const Bip39Generate& request) {
  // 32 bytes of entropy; the array is wiped as soon as the mnemonic has been made from it, before
  // the seed is stored.
  std::array<std::uint8_t, 32> entropy{};
  randombytes_buf(entropy.data(), entropy.size());
  SecureBytes mnemonic = bip39_mnemonic(entropy);
  sodium_memzero(entropy.data(), entropy.size());
  auto stored = store_seed(client, request.output, mnemonic, request.passphrase);
  // When no seed comes of the new mnemonic, its failure is returned instead of the words.
  if (!stored) return stored;
  return mnemonic;
}

Answer run(ClientState& client, const PublicKeyOf& request) {
  auto key = private_key(client, request.private_key);
  if (!key) return std::unexpected(std::move(key.error()));
  // Ed25519 takes the public key from the seed keypair; any other type gets the X25519 public key,
  // the scalar multiplication of the base point by the key's first 32 bytes.
  if (request.type == KeyType::Ed25519) return bytes_of(SigningKey(*key).public_key);
  SecureBytes public_key(crypto_scalarmult_BYTES);
  const int made = key->read([&](std::span<const std::uint8_t> k) {
    return crypto_scalarmult_base(public_key.data(), k.data());
  });
  if (made != 0) return std::unexpected(procedure_failure("the key gives no X25519 public key"));
  return public_key;
}

Answer run(ClientState& client, const Ed25519Sign& request) {
  auto key = private_key(client, request.private_key);
  if (!key) return std::unexpected(std::move(key.error()));
  const SigningKey signing(*key);
  SecureBytes signature(crypto_sign_BYTES);
  // Detached: the answer holds only the signature, crypto_sign_BYTES long, over the raw bytes of
  // request.msg.
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const std::uint8_t*>(request.msg.data()),
                       request.msg.size(), signing.secret_key.data());
  return signature;
}
}  // namespace

std::string procedure_failure(std::string_view what) {
  return fmt::format("procedure: fatal procedure error {}", what);
}

std::string engine_failure(std::string_view what) {
  return fmt::format("engine: fatal engine error: {}", what);
}

std::expected<SecureBytes, Error> run_procedure(ClientState& client,
                                                const ProcedureRequest& request) {
  // sodium_init returns 1 when the library has already started, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return std::unexpected(engine_failure("the crypto library cannot start"));
  // Each alternative of ProcedureRequest needs its own run overload, or this call does not
  // compile.
  return std::visit([&](const auto& procedure) { return run(client, procedure); }, request);
}
}  // namespace dn::plugins::coffer
