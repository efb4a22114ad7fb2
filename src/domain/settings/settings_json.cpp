/*
 * Turns settings records into JSON and back. Reading is table-driven: for each record a constant
 * field table pairs JSON keys with small readers, and a shape adds the name for messages and the
 * rule for short arrays. read_record picks the object or the array form, starts from a
 * default-constructed record and lets the table fill it, going down into nested records through
 * the same function. The first failure ends the read, and its message travels up unchanged.
 * Writing is separate hand-written code that names the keys again, so a new field has to be added
 * to both halves.
 */
#include "domain/settings/settings_json.h"

#include <array>
#include <limits>
#include <span>

#include <nlohmann/json.hpp>

#include "domain/settings/json_found.h"

namespace mirn::settings {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Kind = json::value_t;

// No layer adds a key or path to the error text, so a bad port inside a profile's overrides gives
// the same message as a bad port at the top level.
template <typename T>
using Read = std::expected<T, std::string>;

// `expected` is put into the message as it stands, so callers pass a complete phrase such as "a
// boolean", "u16" or "struct ShareSettings".
std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

// ---- field types ----

template <typename Unsigned>
constexpr std::string_view unsigned_name() {
  // For any other type no branch returns. As read_unsigned evaluates this at compile time, using
  // it with an unlisted type stops the build.
  if constexpr (std::is_same_v<Unsigned, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<Unsigned, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<Unsigned, std::uint64_t>) return "u64";
}

// Accepts a JSON integer that fits the target width and never truncates: 70000 read as u16 fails
// with "invalid value: integer `70000`, expected u16". A number out of range is an invalid value,
// anything that is not an integer is an invalid type.
template <typename Unsigned>
[[nodiscard]] Read<Unsigned> read_unsigned(const json& value) {
  constexpr std::string_view name = unsigned_name<Unsigned>();
  constexpr auto max = std::numeric_limits<Unsigned>::max();
  // The parser stores non-negative integers as unsigned, so ordinary file values take this branch.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max)
      return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name));
    return static_cast<Unsigned>(n);
  }
  // is_number_integer is also true for unsigned values, but those have returned above. What
  // remains is signed: negative numbers from parsed text, or signed values put into the JSON by
  // code.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    // The sign is tested before the cast because -1 cast to 64 bits is the largest u64. For u64 it
    // would not exceed max and would pass as a valid number.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) {
      return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name));
    }
    return static_cast<Unsigned>(n);
  }
  // Floating-point numbers end here too, even whole ones: 8080.0 is an invalid type, not 8080.
  return std::unexpected(invalid_type(value, name));
}

[[nodiscard]] Read<bool> read_bool(const json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

[[nodiscard]] Read<std::string> read_text(const json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

// Null succeeds with an empty optional, and any other value must satisfy `reader`. An explicit
// null therefore overwrites the member, whereas a missing key leaves the record's default in
// place.
template <typename T, typename Reader>
[[nodiscard]] Read<std::optional<T>> read_optional(const json& value, Reader reader) {
  if (value.is_null()) return std::optional<T>{};
  auto inner = reader(value);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return std::optional<T>(std::move(*inner));
}

template <typename T, typename Reader>
[[nodiscard]] Read<std::vector<T>> read_list(const json& value, Reader reader) {
  // Null is not taken as an empty list. An absent list has to be left out or written as [].
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  // One bad element fails the whole list; the elements read before it are dropped.
  for (const json& element : value) {
    auto item = reader(element);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// Stores a successfully read value into the record's member.
template <typename Record, typename T>
[[nodiscard]] Read<void> assign(Record& record, T Record::*member, Read<T> value) {
  // T is deduced from the member and from the reader's result, and both must agree, so pairing a
  // u64 reader with a u32 member does not compile. On failure the member keeps its old value.
  if (!value) return std::unexpected(std::move(value.error()));
  record.*member = std::move(*value);
  return {};
}

// ---- records ----

template <typename Record>
struct Field {
  // Compared byte for byte with the JSON key, so case matters.
  std::string_view key;
  // Consulted for the object form only; short arrays follow the shape's array_needs_every_field
  // instead.
  bool required;
  // A plain function pointer, which lets the tables be constexpr. The lambdas in them must
  // therefore capture nothing.
  Read<void> (*read)(const json&, Record&);
};

// Holds a view of the field table, not a copy, so the table must outlive the shape. The tables
// here have static storage.
template <typename Record>
struct RecordShape {
  std::string_view name;                  // "struct X"
  std::span<const Field<Record>> fields;  // in record order
  // When false, an array may stop early and the remaining fields keep their defaults.
  bool array_needs_every_field;
};

// `record` comes in holding the defaults, and the keys found overwrite them. Value errors surface
// in key order and before any missing field: for a share, {"path": 5} reports the type of path,
// although enabled is missing as well.
template <typename Record>
[[nodiscard]] Read<Record> read_object(const json& value, const RecordShape<Record>& shape, Record record) {
  // Indexed by position in the field table without a bounds check, so a table may have at most 16
  // fields. The largest now has 10; raise this size before going beyond 16.
  std::array<bool, 16> seen{};
  // nlohmann::json keeps object members in a std::map, so this visits the
  // keys in ascending byte order.
  for (const auto& [key, member] : value.items()) {
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      if (shape.fields[i].key != key) continue;
      auto result = shape.fields[i].read(member, record);
      if (!result) return std::unexpected(std::move(result.error()));
      seen[i] = true;
      break;
    }
  }
  // Runs in table order, so an empty object for a share names `enabled` first.
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (shape.fields[i].required && !seen[i]) {
      return std::unexpected("missing field `" + std::string(shape.fields[i].key) + "`");
    }
  }
  return record;
}

// Elements are matched by position, which makes the order of each field table part of the accepted
// format: moving an entry changes what an existing array means.
template <typename Record>
[[nodiscard]] Read<Record> read_array(const json& value, const RecordShape<Record>& shape, Record record) {
  const std::size_t count = shape.fields.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Must come before value[i], because reading past the end of a const JSON array is undefined.
    // For a share, [true] stops here at i = 1 with "invalid length 1, expected struct
    // ShareSettings with 2 elements".
    if (i == value.size()) {
      if (!shape.array_needs_every_field) return record;
      return std::unexpected("invalid length " + std::to_string(i) + ", expected " + std::string(shape.name) +
                             " with " + std::to_string(count) + " elements");
    }
    auto result = shape.fields[i].read(value[i], record);
    if (!result) return std::unexpected(std::move(result.error()));
  }
  // Surplus elements are noticed only after the known ones were read, so a bad element among those
  // is reported first.
  if (value.size() > count) {
    return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
  }
  return record;
}

// Each record starts from its own defaults, at nested levels too. A partial limits object in a
// profile is completed from LimitSettings, not from the values at the top level of the settings.
template <typename Record>
[[nodiscard]] Read<Record> read_record(const json& value, const RecordShape<Record>& shape) {
  if (value.is_object()) return read_object(value, shape, Record{});
  if (value.is_array()) return read_array(value, shape, Record{});
  return std::unexpected(invalid_type(value, shape.name));
}

// Declared ahead because the tables below call the readers of nested records, while those readers
// are defined in terms of the finished shapes.
[[nodiscard]] Read<ShareSettings> read_share(const json& value);
[[nodiscard]] Read<NetworkSettings> read_network(const json& value);
[[nodiscard]] Read<LimitSettings> read_limits(const json& value);
[[nodiscard]] Read<ProfileOverrides> read_overrides(const json& value);
[[nodiscard]] Read<ShareProfile> read_profile(const json& value);
[[nodiscard]] Read<TrustedNetwork> read_trusted_network(const json& value);

constexpr auto read_u16 = read_unsigned<std::uint16_t>;
constexpr auto read_u32 = read_unsigned<std::uint32_t>;
constexpr auto read_u64 = read_unsigned<std::uint64_t>;

[[nodiscard]] Read<std::optional<std::string>> read_optional_text(const json& v) {
  return read_optional<std::string>(v, read_text);
}
[[nodiscard]] Read<std::optional<std::uint16_t>> read_optional_u16(const json& v) {
  return read_optional<std::uint16_t>(v, read_u16);
}
[[nodiscard]] Read<std::optional<std::uint32_t>> read_optional_u32(const json& v) {
  return read_optional<std::uint32_t>(v, read_u32);
}
[[nodiscard]] Read<std::optional<std::uint64_t>> read_optional_u64(const json& v) {
  return read_optional<std::uint64_t>(v, read_u64);
}

// The array size must equal the number of entries. Too small does not compile, but too large
// leaves an entry with an empty key and a null reader, which read_array would call.
constexpr std::array<Field<ShareSettings>, 2> kShareFields{{
    {"enabled", true, [](const json& v, ShareSettings& r) { return assign(r, &ShareSettings::enabled, read_bool(v)); }},
    {"path", true, [](const json& v, ShareSettings& r) { return assign(r, &ShareSettings::path, read_text(v)); }},
}};
// Both fields are required in either form, so a share given as {"enabled": true} fails the whole
// settings read, although the profile may leave the share out entirely.
constexpr RecordShape<ShareSettings> kShareShape{"struct ShareSettings", kShareFields, true};

constexpr std::array<Field<NetworkSettings>, 1> kNetworkFields{{
    {"preferredAdapterId", false,
     [](const json& v, NetworkSettings& r) {
       return assign(r, &NetworkSettings::preferred_adapter_id, read_optional_text(v));
     }},
}};
constexpr RecordShape<NetworkSettings> kNetworkShape{"struct NetworkSettings", kNetworkFields, false};

constexpr std::array<Field<LimitSettings>, 4> kLimitFields{{
    {"maxUploadBytes", false,
     [](const json& v, LimitSettings& r) { return assign(r, &LimitSettings::max_upload_bytes, read_optional_u64(v)); }},
    {"maxInboxBytes", false,
     [](const json& v, LimitSettings& r) { return assign(r, &LimitSettings::max_inbox_bytes, read_u64(v)); }},
    {"maxInboxFiles", false,
     [](const json& v, LimitSettings& r) { return assign(r, &LimitSettings::max_inbox_files, read_u32(v)); }},
    {"idleTimeoutMinutes", false,
     [](const json& v, LimitSettings& r) {
       return assign(r, &LimitSettings::idle_timeout_minutes, read_optional_u32(v));
     }},
}};
constexpr RecordShape<LimitSettings> kLimitShape{"struct LimitSettings", kLimitFields, false};

// Null and {} differ for network and limits: null gives an empty optional, {} gives a present
// record filled with its defaults.
constexpr std::array<Field<ProfileOverrides>, 3> kOverrideFields{{
    {"network", false,
     [](const json& v, ProfileOverrides& r) {
       return assign(r, &ProfileOverrides::network, read_optional<NetworkSettings>(v, read_network));
     }},
    {"port", false,
     [](const json& v, ProfileOverrides& r) { return assign(r, &ProfileOverrides::port, read_optional_u16(v)); }},
    {"limits", false,
     [](const json& v, ProfileOverrides& r) {
       return assign(r, &ProfileOverrides::limits, read_optional<LimitSettings>(v, read_limits));
     }},
}};
constexpr RecordShape<ProfileOverrides> kOverrideShape{"struct ProfileOverrides", kOverrideFields, false};

constexpr std::array<Field<ShareProfile>, 5> kProfileFields{{
    {"id", false, [](const json& v, ShareProfile& r) { return assign(r, &ShareProfile::id, read_text(v)); }},
    {"name", false, [](const json& v, ShareProfile& r) { return assign(r, &ShareProfile::name, read_text(v)); }},
    {"downloadShare", false,
     [](const json& v, ShareProfile& r) { return assign(r, &ShareProfile::download_share, read_share(v)); }},
    {"uploadShare", false,
     [](const json& v, ShareProfile& r) { return assign(r, &ShareProfile::upload_share, read_share(v)); }},
    {"overrides", false,
     [](const json& v, ShareProfile& r) { return assign(r, &ShareProfile::overrides, read_overrides(v)); }},
}};
constexpr RecordShape<ShareProfile> kProfileShape{"struct ShareProfile", kProfileFields, false};

constexpr std::array<Field<TrustedNetwork>, 4> kTrustedNetworkFields{{
    {"id", true, [](const json& v, TrustedNetwork& r) { return assign(r, &TrustedNetwork::id, read_text(v)); }},
    {"name", true, [](const json& v, TrustedNetwork& r) { return assign(r, &TrustedNetwork::name, read_text(v)); }},
    {"category", true,
     [](const json& v, TrustedNetwork& r) { return assign(r, &TrustedNetwork::category, read_text(v)); }},
    {"lastUsedAt", false,
     [](const json& v, TrustedNetwork& r) { return assign(r, &TrustedNetwork::last_used_at, read_optional_text(v)); }},
}};
// lastUsedAt may be missing from an object but not from an array: three elements fail with
// "invalid length 3, expected struct TrustedNetwork with 4 elements".
constexpr RecordShape<TrustedNetwork> kTrustedNetworkShape{"struct TrustedNetwork", kTrustedNetworkFields, true};

// The readers test JSON type and integer width, not meaning: a version of 9 or a port of 0 is read
// without error. A list that is present replaces the default list as a whole, so [] leaves it
// empty.
constexpr std::array<Field<AppSettings>, 10> kAppFields{{
    {"version", false, [](const json& v, AppSettings& r) { return assign(r, &AppSettings::version, read_u32(v)); }},
    {"profiles", false,
     [](const json& v, AppSettings& r) {
       return assign(r, &AppSettings::profiles, read_list<ShareProfile>(v, read_profile));
     }},
    {"activeProfileId", false,
     [](const json& v, AppSettings& r) { return assign(r, &AppSettings::active_profile_id, read_text(v)); }},
    {"preferredAdapterId", false,
     [](const json& v, AppSettings& r) {
       return assign(r, &AppSettings::preferred_adapter_id, read_optional_text(v));
     }},
    {"port", false, [](const json& v, AppSettings& r) { return assign(r, &AppSettings::port, read_u16(v)); }},
    {"maxUploadBytes", false,
     [](const json& v, AppSettings& r) { return assign(r, &AppSettings::max_upload_bytes, read_optional_u64(v)); }},
    {"maxInboxBytes", false,
     [](const json& v, AppSettings& r) { return assign(r, &AppSettings::max_inbox_bytes, read_u64(v)); }},
    {"maxInboxFiles", false,
     [](const json& v, AppSettings& r) { return assign(r, &AppSettings::max_inbox_files, read_u32(v)); }},
    {"idleTimeoutMinutes", false,
     [](const json& v, AppSettings& r) { return assign(r, &AppSettings::idle_timeout_minutes, read_optional_u32(v)); }},
    {"trustedNetworks", false,
     [](const json& v, AppSettings& r) {
       return assign(r, &AppSettings::trusted_networks, read_list<TrustedNetwork>(v, read_trusted_network));
     }},
}};
constexpr RecordShape<AppSettings> kAppShape{"struct AppSettings", kAppFields, false};

[[nodiscard]] Read<ShareSettings> read_share(const json& value) { return read_record(value, kShareShape); }
[[nodiscard]] Read<NetworkSettings> read_network(const json& value) { return read_record(value, kNetworkShape); }
[[nodiscard]] Read<LimitSettings> read_limits(const json& value) { return read_record(value, kLimitShape); }
[[nodiscard]] Read<ProfileOverrides> read_overrides(const json& value) { return read_record(value, kOverrideShape); }
[[nodiscard]] Read<ShareProfile> read_profile(const json& value) { return read_record(value, kProfileShape); }
[[nodiscard]] Read<TrustedNetwork> read_trusted_network(const json& value) {
  return read_record(value, kTrustedNetworkShape);
}

// ---- writing ----

template <typename T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// ordered_json keeps insertion order, so in these writers the order of the assignments is the
// order of the keys in the output.
ordered_json share_json(const ShareSettings& share) {
  ordered_json out = ordered_json::object();
  out["enabled"] = share.enabled;
  out["path"] = share.path;
  return out;
}

ordered_json limits_json(const LimitSettings& limits) {
  ordered_json out = ordered_json::object();
  out["maxUploadBytes"] = or_null(limits.max_upload_bytes);
  out["maxInboxBytes"] = limits.max_inbox_bytes;
  out["maxInboxFiles"] = limits.max_inbox_files;
  out["idleTimeoutMinutes"] = or_null(limits.idle_timeout_minutes);
  return out;
}

ordered_json overrides_json(const ProfileOverrides& overrides) {
  ordered_json out = ordered_json::object();
  // An absent network is written as null, a present one without an adapter as
  // {"preferredAdapterId": null}. Reading keeps the two apart, so they must not be merged here.
  if (overrides.network) {
    ordered_json network = ordered_json::object();
    network["preferredAdapterId"] = or_null(overrides.network->preferred_adapter_id);
    out["network"] = std::move(network);
  } else {
    out["network"] = nullptr;
  }
  out["port"] = or_null(overrides.port);
  out["limits"] = overrides.limits ? limits_json(*overrides.limits) : ordered_json(nullptr);
  return out;
}

ordered_json profile_json(const ShareProfile& profile) {
  ordered_json out = ordered_json::object();
  out["id"] = profile.id;
  out["name"] = profile.name;
  out["downloadShare"] = share_json(profile.download_share);
  out["uploadShare"] = share_json(profile.upload_share);
  out["overrides"] = overrides_json(profile.overrides);
  return out;
}

ordered_json trusted_network_json(const TrustedNetwork& network) {
  ordered_json out = ordered_json::object();
  out["id"] = network.id;
  out["name"] = network.name;
  out["category"] = network.category;
  out["lastUsedAt"] = or_null(network.last_used_at);
  return out;
}

ordered_json settings_json(const AppSettings& settings) {
  // Created explicitly as an array because a default-constructed value is null: an empty list
  // would then be written as null, which read_list rejects.
  ordered_json profiles = ordered_json::array();
  for (const auto& profile : settings.profiles) profiles.push_back(profile_json(profile));
  ordered_json networks = ordered_json::array();
  for (const auto& network : settings.trusted_networks) networks.push_back(trusted_network_json(network));

  ordered_json out = ordered_json::object();
  out["version"] = settings.version;
  out["profiles"] = std::move(profiles);
  out["activeProfileId"] = settings.active_profile_id;
  out["preferredAdapterId"] = or_null(settings.preferred_adapter_id);
  out["port"] = settings.port;
  out["maxUploadBytes"] = or_null(settings.max_upload_bytes);
  out["maxInboxBytes"] = settings.max_inbox_bytes;
  out["maxInboxFiles"] = settings.max_inbox_files;
  out["idleTimeoutMinutes"] = or_null(settings.idle_timeout_minutes);
  out["trustedNetworks"] = std::move(networks);
  return out;
}

}  // namespace

std::expected<AppSettings, std::string> read_app_settings(const nlohmann::json& value) {
  return read_record(value, kAppShape);
}

std::string serialize_app_settings(const AppSettings& settings) {
  return settings_json(settings).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::expected<std::string, std::string> pretty_app_settings(const AppSettings& settings) {
  try {
    // The strict handler throws on invalid UTF-8, and the catch below turns that into the error
    // result. Damaged text is thus refused instead of being silently altered as in
    // serialize_app_settings.
    return settings_json(settings).dump(2, ' ', false, ordered_json::error_handler_t::strict);
  } catch (const ordered_json::exception& error) {
    return std::unexpected(error.what());
  }
}

}  // namespace mirn::settings
