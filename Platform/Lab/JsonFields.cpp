#include "Platform/Lab/JsonFields.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "Platform/Lab/LabText.h"

namespace vq::lab {

JsonFields::JsonFields(const nlohmann::json& object, std::string file)
    : JsonFields(object, std::move(file), std::string(), std::make_shared<LabStatus>()) {
  if (!object.is_object()) Fail("", "not a JSON object");
}

JsonFields::JsonFields(const nlohmann::json& object, std::string file, std::string path)
    : JsonFields(object, std::move(file), std::move(path), std::make_shared<LabStatus>()) {
  if (!object.is_object()) Fail("", "not a JSON object");
}

JsonFields::JsonFields(const nlohmann::json& object, std::string file, std::string path,
                       std::shared_ptr<LabStatus> error)
    : object_(&object), file_(std::move(file)), path_(std::move(path)), error_(std::move(error)) {}

JsonFields JsonFields::Member(const nlohmann::json& object, const std::string& key) const {
  JsonFields child(object, file_, PathOf(key), error_);
  // Reported through the parent with the key, which yields the same path the child has.
  if (!object.is_object()) Fail(key, "not a JSON object");
  return child;
}

JsonFields JsonFields::Element(const nlohmann::json& object, const std::string& arrayKey, size_t index) const {
  const std::string path = PathOf(arrayKey) + "[" + std::to_string(index) + "]";
  JsonFields child(object, file_, path, error_);
  if (!object.is_object()) child.Fail("", "not a JSON object");
  return child;
}

std::string JsonFields::PathOf(const std::string& key) const {
  if (key.empty()) return path_;
  return path_.empty() ? key : path_ + "." + key;
}

void JsonFields::Fail(const std::string& key, const std::string& message) const {
  // Later failures are dropped, as they may just follow from the first.
  if (error_->ok()) *error_ = LabStatus::Error(file_, PathOf(key), message);
}

void JsonFields::FailAt(const std::string& path, const std::string& message) const {
  if (error_->ok()) *error_ = LabStatus::Error(file_, path, message);
}

bool JsonFields::Has(const char* key) const {
  // An explicit null counts as absent. The getters call this first because the const operator[]
  // must not be used with a key that does not exist.
  return object_->is_object() && object_->contains(key) && !(*object_)[key].is_null();
}

std::u16string JsonFields::Text(const char* key, bool required, const std::u16string& fallback) const {
  if (!Has(key)) {
    if (required) Fail(key, "missing");
    return fallback;
  }
  const nlohmann::json& value = (*object_)[key];
  if (!value.is_string()) {
    Fail(key, "not a text");
    return fallback;
  }
  std::u16string text = ToUtf16(value.get_ref<const std::string&>());
  // An empty text is an error for a required field, but a valid value for an optional one.
  if (required && text.empty()) {
    Fail(key, "empty");
    return fallback;
  }
  return text;
}

bool JsonFields::Bool(const char* key, bool fallback) const {
  if (!Has(key)) return fallback;
  const nlohmann::json& value = (*object_)[key];
  if (!value.is_boolean()) {
    Fail(key, "not true or false");
    return fallback;
  }
  return value.get<bool>();
}

int64_t JsonFields::Integer(const char* key, int64_t fallback) const {
  if (!Has(key)) return fallback;
  const nlohmann::json& value = (*object_)[key];
  if (!value.is_number_integer()) {
    Fail(key, "not an integer");
    return fallback;
  }
  return value.get<int64_t>();
}

int32_t JsonFields::Integer32(const char* key, int32_t fallback) const {
  if (!Has(key)) return fallback;
  const nlohmann::json& value = (*object_)[key];
  const bool fits = value.is_number_integer() && (value.is_number_unsigned() ? value.get<uint64_t>() <= INT32_MAX
                                                                             : value.get<int64_t>() >= INT32_MIN &&
                                                                                   value.get<int64_t>() <= INT32_MAX);
  if (!fits) {
    Fail(key, value.is_number_integer() ? "not a 32-bit integer" : "not an integer");
    return fallback;
  }
  return static_cast<int32_t>(value.get<int64_t>());
}

// Takes a 32-bit code in three spellings that give the same bits: 2148734208, -2146233088 and the
// text "0x80131500" all yield 0x80131500.
uint32_t JsonFields::Code(const char* key, uint32_t fallback) const {
  if (!Has(key)) return fallback;
  const nlohmann::json& value = (*object_)[key];
  if (value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX) {
    return static_cast<uint32_t>(value.get<uint64_t>());
  }
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() >= INT32_MIN) {
    return static_cast<uint32_t>(value.get<int64_t>());
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "0x10" is 16, "010" is 8 and "10" is 10. The check
    // of end rejects trailing characters, as in "12ab".
    const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    if (!text.empty() && end && *end == '\0' && number <= 0xFFFFFFFFull) {
      return static_cast<uint32_t>(number);
    }
  }
  Fail(key, "not a 32-bit code (a number or a text such as \"0x80131500\")");
  return fallback;
}

// Null stands for both an absent field and one of the wrong type; only the latter records an
// error. The pointer leads into the caller's JSON value.
const nlohmann::json* JsonFields::Array(const char* key) const {
  if (!Has(key)) return nullptr;
  const nlohmann::json& value = (*object_)[key];
  if (!value.is_array()) {
    Fail(key, "not a list");
    return nullptr;
  }
  return &value;
}

const nlohmann::json* JsonFields::Object(const char* key) const {
  if (!Has(key)) return nullptr;
  const nlohmann::json& value = (*object_)[key];
  if (!value.is_object()) {
    Fail(key, "not a JSON object");
    return nullptr;
  }
  return &value;
}

void JsonFields::AllowOnly(std::initializer_list<const char*> keys) const {
  // A value that is not an object was already reported when its reader was made.
  if (!object_->is_object()) return;
  for (auto it = object_->begin(); it != object_->end(); ++it) {
    bool known = false;
    for (const char* key : keys) {
      if (it.key() == key) {
        known = true;
        break;
      }
    }
    if (!known) {
      Fail(it.key(), "unknown field");
      // Stops at the first unknown field, since a further error would not be kept.
      return;
    }
  }
}

}  // namespace vq::lab
