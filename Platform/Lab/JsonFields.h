// Reads the fields of one JSON object of a lab file and names the file and
// the field in the first error it meets ("lab.json",
// "servers[1].storageGroups[0].name: missing").
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "Platform/Lab/LabStatus.h"

namespace vq::lab {

class JsonFields {
 public:
  // A reader of the top object of a file; the readers made from it share the
  // first error.
  JsonFields(const nlohmann::json& object, std::string file);
  // The same for an object that stands at path inside its file.
  JsonFields(const nlohmann::json& object, std::string file, std::string path);

  // A reader of a member object or of an array element of this object.
  JsonFields Member(const nlohmann::json& object, const std::string& key) const;
  JsonFields Element(const nlohmann::json& object, const std::string& arrayKey, size_t index) const;

  bool ok() const { return error_->ok(); }
  const LabStatus& status() const { return *error_; }
  // "servers[1].name" for key "name" of this object.
  std::string PathOf(const std::string& key) const;
  // Records an error at a key of this object (the first error wins).
  void Fail(const std::string& key, const std::string& message) const;
  // The same at a field path of the file given whole ("servers[0].name").
  void FailAt(const std::string& path, const std::string& message) const;

  bool Has(const char* key) const;
  // A text member; "missing" when required and absent, "not a text" when of
  // another type. Returns the default on any error or absence.
  std::u16string Text(const char* key, bool required, const std::u16string& fallback = u"") const;
  bool Bool(const char* key, bool fallback) const;
  int64_t Integer(const char* key, int64_t fallback) const;
  // The same for a member that must fit 32 bits ("not a 32-bit integer").
  int32_t Integer32(const char* key, int32_t fallback) const;
  // A 32-bit code given as a number (-2^31 to 2^32-1) or as a text
  // "0x80131500".
  uint32_t Code(const char* key, uint32_t fallback) const;
  // The member as an array or object; null when absent or of another type
  // (which is an error).
  const nlohmann::json* Array(const char* key) const;
  const nlohmann::json* Object(const char* key) const;
  // Members not in the list are an error ("unknown field"), which catches
  // misspelt names in a hand-written lab.
  void AllowOnly(std::initializer_list<const char*> keys) const;

  const nlohmann::json& json() const { return *object_; }
  const std::string& file() const { return file_; }

 private:
  JsonFields(const nlohmann::json& object, std::string file, std::string path, std::shared_ptr<LabStatus> error);

  const nlohmann::json* object_;
  std::string file_;
  std::string path_;
  std::shared_ptr<LabStatus> error_;
};

}  // namespace vq::lab
