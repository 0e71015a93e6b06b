#include "base/json_parse.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vq {
namespace {

// Objects up to this many members find a repeated key by walking their members; larger ones
// keep a hash index from key to position.
constexpr std::size_t kIndexFrom = 16;

class Builder {
 public:
  explicit Builder(std::size_t max_values) : max_values_(max_values) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool too_many() const { return too_many_; }
  Json take() { return std::move(result_); }

 private:
  struct Frame {
    Json value;                                          // the object or array under construction
    std::string key;                                     // objects: the key of the member being read
    std::unordered_map<std::string, std::size_t> index;  // objects past kIndexFrom members
  };

  bool count() {
    if (++values_ > max_values_) {
      too_many_ = true;
      return false;
    }
    return true;
  }

  bool open(Json container) {
    if (!count()) return false;
    stack_.push_back(Frame{std::move(container), {}, {}});
    return true;
  }

  bool close() {
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    return place(std::move(done.value));
  }

  bool put(Json value) { return count() && place(std::move(value)); }

  // Puts a finished value into the innermost container, or makes it the result.
  bool place(Json value) {
    if (stack_.empty()) {
      result_ = std::move(value);
      return true;
    }
    Frame& f = stack_.back();
    if (f.value.is_array()) {
      f.value.get_ref<Json::array_t&>().push_back(std::move(value));
      return true;
    }
    auto& members = f.value.get_ref<Json::object_t&>();
    // A repeated key keeps its first place and takes the new value, as the library does.
    if (members.size() < kIndexFrom) {
      for (auto& m : members) {
        if (m.first == f.key) {
          m.second = std::move(value);
          return true;
        }
      }
      members.Container::emplace_back(std::move(f.key), std::move(value));
      if (members.size() == kIndexFrom) {
        for (std::size_t i = 0; i < members.size(); ++i)
          f.index.emplace((members.begin() + static_cast<long>(i))->first, i);
      }
      return true;
    }
    auto [it, fresh] = f.index.try_emplace(f.key, members.size());
    if (!fresh) {
      (members.begin() + static_cast<long>(it->second))->second = std::move(value);
      return true;
    }
    members.Container::emplace_back(std::move(f.key), std::move(value));
    return true;
  }

  std::size_t max_values_;
  std::size_t values_ = 0;
  bool too_many_ = false;
  std::vector<Frame> stack_;
  Json result_;
};

}  // namespace

ParsedLine parse_json_line(std::string_view text, std::size_t max_values) {
  Builder builder(max_values);
  ParsedLine out;
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true);
  if (parsed) {
    out.status = ParsedLine::ok;
    out.value = builder.take();
  } else {
    out.status = builder.too_many() ? ParsedLine::too_many_values : ParsedLine::invalid;
  }
  return out;
}

}  // namespace vq
