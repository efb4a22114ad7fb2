#include "service/api/common/json_record_reader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirn::api {
namespace {

using Json = nlohmann::json;

// Deeper bodies are a syntax failure, skipped values included; the limit
// is part of the readers' contract, not only a guard of the parser.
constexpr int kMaxDepth = 128;

// A JSON scalar as the SAX parser delivers it.
struct Scalar {
  enum class Kind { null, boolean, negative, unsigned_integer, fractional, string } kind;
  std::uint64_t number = 0;
  std::string* text = nullptr;
};

// Reads the record while the parser walks the body. Only values at depth 1
// (members of the top object or elements of the top array) are looked at;
// everything deeper belongs to a skipped value, since a field value that is
// an object or array ends the reading at once.
class RecordSax {
 public:
  explicit RecordSax(std::span<const FieldSpec> fields)
      : fields_(fields), values_(fields.size()), seen_(fields.size(), false) {}

  std::optional<BodyRejection> failure() const { return failure_; }
  FieldValues take_values() { return std::move(values_); }

  bool null() { return scalar({Scalar::Kind::null}); }
  bool boolean(bool) { return scalar({Scalar::Kind::boolean}); }
  bool number_integer(Json::number_integer_t value) {
    if (value >= 0) return scalar({Scalar::Kind::unsigned_integer, static_cast<std::uint64_t>(value)});
    return scalar({Scalar::Kind::negative});
  }
  bool number_unsigned(Json::number_unsigned_t value) { return scalar({Scalar::Kind::unsigned_integer, value}); }
  bool number_float(Json::number_float_t, const std::string&) { return scalar({Scalar::Kind::fractional}); }
  bool string(std::string& value) { return scalar({Scalar::Kind::string, 0, &value}); }
  bool binary(Json::binary_t&) { return fail(BodyRejection::syntax); }

  bool start_object(std::size_t) { return start_container(Top::object); }
  bool start_array(std::size_t) { return start_container(Top::array); }
  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }

  bool key(std::string& name) {
    if (depth_ != 1) return true;
    target_ = find_field(fields_, name);
    if (!target_) return true;
    if (seen_[*target_]) return fail(BodyRejection::data);
    seen_[*target_] = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return fail(BodyRejection::syntax);
  }

 private:
  enum class Top { none, object, array };

  bool fail(BodyRejection rejection) {
    if (!failure_) failure_ = rejection;
    return false;
  }

  // The field that the next value at depth 1 belongs to; none for a value
  // of an unknown key. An array element beyond the fields is a syntax
  // failure, reported in stream order.
  [[nodiscard]] std::expected<std::optional<std::size_t>, BodyRejection> next_target() {
    if (top_ == Top::object) return target_;
    std::size_t index = elements_++;
    if (index >= fields_.size()) return std::unexpected(BodyRejection::syntax);
    seen_[index] = true;
    return index;
  }

  bool scalar(const Scalar& value) {
    if (depth_ == 0) return fail(BodyRejection::data);
    if (depth_ > 1) return true;
    auto target = next_target();
    if (!target) return fail(target.error());
    if (!*target) return true;
    if (!assign(fields_[**target].kind, value, values_[**target])) return fail(BodyRejection::data);
    return true;
  }

  static bool assign(FieldKind kind, const Scalar& value, FieldValue& out) {
    bool optional = kind == FieldKind::optional_text || kind == FieldKind::optional_u64;
    if (value.kind == Scalar::Kind::null && optional) {
      out = std::monostate{};
      return true;
    }
    switch (kind) {
      case FieldKind::text:
      case FieldKind::optional_text:
      case FieldKind::defaulted_text:
        if (value.kind != Scalar::Kind::string) return false;
        out = std::move(*value.text);
        return true;
      case FieldKind::u64:
      case FieldKind::optional_u64:
        if (value.kind != Scalar::Kind::unsigned_integer) return false;
        out = value.number;
        return true;
    }
    return false;
  }

  bool start_container(Top kind) {
    if (depth_ == 0) {
      top_ = kind;
    } else if (depth_ == 1) {
      auto target = next_target();
      if (!target) return fail(target.error());
      if (*target) return fail(BodyRejection::data);
    }
    if (++depth_ > kMaxDepth) return fail(BodyRejection::syntax);
    return true;
  }

  bool end_container() {
    if (--depth_ != 0) return true;
    return finish_record();
  }

  bool finish_record() {
    if (top_ == Top::array && elements_ < minimum_elements()) return fail(BodyRejection::data);
    if (!complete_fields(fields_, seen_, values_)) return fail(BodyRejection::data);
    return true;
  }

  // Fields with a default may be left off the end of the positional form.
  std::size_t minimum_elements() const {
    std::size_t count = fields_.size();
    while (count > 0 && fields_[count - 1].kind == FieldKind::defaulted_text) --count;
    return count;
  }

  std::span<const FieldSpec> fields_;
  FieldValues values_;
  std::vector<bool> seen_;
  std::optional<BodyRejection> failure_;
  Top top_ = Top::none;
  int depth_ = 0;
  std::optional<std::size_t> target_;
  std::size_t elements_ = 0;
};

}  // namespace

std::expected<FieldValues, BodyRejection> read_json_record(std::string_view body, std::span<const FieldSpec> fields) {
  // The parser would skip a byte-order mark; strict JSON has none.
  if (body.starts_with("\xEF\xBB\xBF")) return std::unexpected(BodyRejection::syntax);
  RecordSax sax{fields};
  bool parsed = Json::sax_parse(body.begin(), body.end(), &sax, Json::input_format_t::json, true, false);
  if (auto failure = sax.failure()) return std::unexpected(*failure);
  if (!parsed) return std::unexpected(BodyRejection::syntax);
  return sax.take_values();
}

}  // namespace mirn::api
