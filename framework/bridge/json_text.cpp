#include "framework/bridge/json_text.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "framework/base/error.hpp"

namespace dn::bridge {
namespace {
// Builds the value from the reader's events, as the library's own builder
// does, and counts the depth and notes repeated keys on the way.
class Builder {
 public:
  explicit Builder(ReadJson& out) : out_(out) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return put(Json(std::move(value))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    auto& object = open_.back()->get_ref<Json::object_t&>();
    // try_emplace leaves `name` alone when the key is there already.
    auto [at, fresh] = object.try_emplace(std::move(name));
    if (!fresh) note_repeated(at->first);
    keys_.back() = &at->first;
    slot_ = &at->second;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    error_ = json_error_text(error);
    return false;
  }

  std::optional<std::string> error() const { return error_; }

 private:
  // Places a value where the text has it: the whole value, the next item of
  // an array, or the value of the key just read.
  Json* place(Json value) {
    if (open_.empty()) {
      out_.value = std::move(value);
      return &out_.value;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json empty) {
    if (open_.size() >= kMaxJsonDepth) {
      error_ = fmt::format("nesting deeper than {} levels", kMaxJsonDepth);
      return false;
    }
    open_.push_back(place(std::move(empty)));
    keys_.push_back(nullptr);
    return true;
  }
  bool close() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }
  void note_repeated(const std::string& name) {
    RepeatedKey repeated;
    repeated.key = name;
    for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
      const Json& level = *open_[i];
      repeated.where.push_back(level.is_array() ? std::to_string(level.size() - 1) : *keys_[i]);
    }
    out_.repeated.push_back(std::move(repeated));
  }

  ReadJson& out_;
  std::vector<Json*> open_;               // the arrays and objects being read, outermost first
  std::vector<const std::string*> keys_;  // for each, the key being read (objects only)
  Json* slot_ = nullptr;                  // the value of the key just read
  std::optional<std::string> error_;
};
}  // namespace

std::expected<ReadJson, Error> read_json(std::span<const char> text) {
  ReadJson out;
  Builder builder(out);
  bool read = Json::sax_parse(text.begin(), text.end(), &builder);
  if (!read) return std::unexpected(builder.error().value_or("unreadable JSON text"));
  return out;
}

std::string json_error_text(const std::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    std::size_t close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}
}  // namespace dn::bridge
