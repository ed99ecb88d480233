/*
 * Writes and reads a client's secrets. put_secret finds or makes the vault key, then seals two
 * boxes under it with the record id as associated data: one for the record id and secret length,
 * one for the secret itself. get_secret needs both the key entry and the vault entry, and opens
 * only the secret box.
 */
#include "plugins/coffer/vaults.hpp"

#include <sodium.h>

namespace dn::plugins::coffer {
namespace {
// The bookkeeping plaintext is the record id followed by the secret length as 8 little-endian
// bytes. For example, length 300 appends 2C 01 00 00 00 00 00 00.
SecureBytes record_data(const Id24& record, std::size_t secret_length) {
  SecureBytes data(record.begin(), record.end());
  for (int i = 0; i < 8; ++i) data.push_back(static_cast<std::uint8_t>(secret_length >> (8 * i)));
  return data;
}
}  // namespace

void put_secret(ClientState& client, const RecordLocation& at,
                std::span<const std::uint8_t> secret) {
  auto key = client.vault_keys.find(at.vault);
  if (key == client.vault_keys.end()) {
    GuardedBytes fresh(kVaultKeyBytes);
    fresh.write([](std::span<std::uint8_t> k) { randombytes_buf(k.data(), k.size()); });
    // The key is copied into vault_keys here, before `fresh` is moved into the new vault state on
    // the next line.
    key = client.vault_keys.emplace(at.vault, fresh).first;
    client.vaults[at.vault] = VaultState{std::move(fresh), {}};
  }
  VaultState& vault = client.vaults[at.vault];
  // A vault entry that exists without a key of its own takes the key from vault_keys.
  if (vault.key.empty()) vault.key = key->second;
  const GuardedBytes& k = key->second;
  // Assignment replaces any earlier record with the same id, and both boxes are sealed with the
  // key from vault_keys.
  vault.records[at.record] =
      SealedRecord{at.record, seal_secret(k, at.record, record_data(at.record, secret.size())),
                   std::nullopt, seal_secret(k, at.record, secret)};
}

std::expected<GuardedBytes, Error> get_secret(const ClientState& client, const RecordLocation& at) {
  const auto key = client.vault_keys.find(at.vault);
  const auto vault = client.vaults.find(at.vault);
  if (key == client.vault_keys.end() || vault == client.vaults.end())
    return std::unexpected(Error(ErrorKind::NotFound, "no vault at the location"));
  const auto record = vault->second.records.find(at.record);
  if (record == vault->second.records.end())
    return std::unexpected(Error(ErrorKind::NotFound, "no record at the location"));
  // Only the secret box is opened, with the record id as associated data; the bookkeeping box is
  // not checked here.
  auto secret = open_secret(key->second, at.record, record->second.secret);
  if (!secret)
    return std::unexpected(
        Error(ErrorKind::Corrupted, "the record does not open under its vault key"));
  return std::move(*secret);
}
}  // namespace dn::plugins::coffer
