#include "plugins/coffer/coffer_plugin.hpp"

#include <argon2.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "framework/app/handle.hpp"
#include "framework/app/invoke.hpp"
#include "framework/base/file_io.hpp"
#include "framework/base/os_error.hpp"
#include "plugins/coffer/commands.hpp"

namespace dn::plugins::coffer {
namespace {
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kLanes = 1;

using Salt = std::array<std::uint8_t, kSaltBytes>;

std::expected<Salt, std::string> read_salt(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(os_error_text(bytes.error()));
  if (bytes->size() != kSaltBytes) {
    auto length = bytes->size();
    sodium_memzero(bytes->data(), bytes->size());
    return std::unexpected(
        fmt::format("salt file holds {} bytes, expected {}", length, kSaltBytes));
  }
  Salt salt;
  std::copy(bytes->begin(), bytes->end(), salt.begin());
  sodium_memzero(bytes->data(), bytes->size());
  return salt;
}

std::expected<Salt, std::string> make_salt(const std::filesystem::path& path) {
  if (sodium_init() < 0) return std::unexpected(std::string(kSaltWriteFailed));
  Salt salt;
  randombytes_buf(salt.data(), salt.size());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(std::string(kSaltWriteFailed));
  int err =
      write_all(fd, std::string_view(reinterpret_cast<const char*>(salt.data()), salt.size()));
  bool closed = ::close(fd) == 0 || errno == EINTR;
  if (err != 0 || !closed) return std::unexpected(std::string(kSaltWriteFailed));
  return salt;
}

std::expected<Salt, std::string> read_or_make_salt(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return read_salt(path);
  return make_salt(path);
}

std::expected<SnapshotKey, std::string> hash_with_salt(const std::filesystem::path& salt_file,
                                                       const std::string& password) {
  if (password.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string(kHashFailed));
  }
  auto salt = read_or_make_salt(salt_file);
  if (!salt) return std::unexpected(salt.error());
  auto key = derive_snapshot_key(password, *salt);
  sodium_memzero(salt->data(), salt->size());
  return key;
}

class CofferPlugin : public Plugin {
 public:
  explicit CofferPlugin(std::filesystem::path salt_file) : salt_file_(std::move(salt_file)) {}
  std::string name() const override { return std::string(kPluginName); }

  std::expected<void, std::string> initialize(const AppHandle& app, const Json&) override {
    app.manage(std::make_shared<OpenStores>());
    app.manage(std::make_shared<PasswordHasher>(PasswordHasher{password_hash(salt_file_)}));
    return {};
  }

  bool handle(Invoke& invoke) override { return start_command(invoke); }

 private:
  std::filesystem::path salt_file_;
};
}  // namespace

std::expected<SnapshotKey, std::string> derive_snapshot_key(std::string_view password,
                                                            std::span<const std::uint8_t> salt) {
  if (password.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string(kHashFailed));
  }
  SnapshotKey key{};
  int rc = argon2id_hash_raw(kPasses, kMemoryKiB, kLanes, password.data(), password.size(),
                             salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) return std::unexpected(std::string(kHashFailed));
  return key;
}

PasswordHash password_hash(std::filesystem::path salt_file) {
  return [salt_file = std::move(salt_file)](std::string& password) {
    auto key = hash_with_salt(salt_file, password);
    sodium_memzero(password.data(), password.size());
    return key;
  };
}

std::shared_ptr<Plugin> make(std::filesystem::path salt_file) {
  return std::make_shared<CofferPlugin>(std::move(salt_file));
}
}  // namespace dn::plugins::coffer
