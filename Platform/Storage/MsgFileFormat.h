// The layout of a message file inside its compound file: a property stream
// per object ("__properties_version1.0": a header, then 16-byte entries of
// tag, flags and an 8-byte value), one "__substg1.0_TTTTTTTT" stream per
// variable-length value, a storage per recipient and per attachment, an
// embedded message in its attachment's "__substg1.0_3701000D" storage, and
// the named-property map in "__nameid_version1.0".
#pragma once

#include <cstdint>

namespace vq::storage::msg {

constexpr const char16_t* kPropertiesStream = u"__properties_version1.0";
constexpr const char16_t* kNameIdStorage = u"__nameid_version1.0";
constexpr const char16_t* kRecipientPrefix = u"__recip_version1.0_#";
constexpr const char16_t* kAttachmentPrefix = u"__attach_version1.0_#";
constexpr const char16_t* kSubstgPrefix = u"__substg1.0_";
constexpr const char16_t* kEmbeddedStorage = u"__substg1.0_3701000D";
constexpr const char16_t* kGuidStream = u"__substg1.0_00020102";
constexpr const char16_t* kEntryStream = u"__substg1.0_00030102";
constexpr const char16_t* kStringStream = u"__substg1.0_00040102";

// Header sizes of the property stream.
constexpr uint32_t kTopHeaderSize = 32;       // the message of the file
constexpr uint32_t kEmbeddedHeaderSize = 24;  // a message inside an attachment
constexpr uint32_t kChildHeaderSize = 8;      // a recipient or attachment
constexpr uint32_t kEntrySize = 16;

// Offsets in a message header.
constexpr uint32_t kHdrNextRecipientId = 8;
constexpr uint32_t kHdrNextAttachmentId = 12;
constexpr uint32_t kHdrRecipientCount = 16;
constexpr uint32_t kHdrAttachmentCount = 20;

// Entry flags: readable and writable.
constexpr uint32_t kEntryFlags = 0x00000006;

// Property-set indexes of the named-property entries: 1 and 2 stand for the
// two well-known sets, 3 and up for the GUID stream's entries.
constexpr uint32_t kGuidIndexMapi = 1;
constexpr uint32_t kGuidIndexPublicStrings = 2;
constexpr uint32_t kGuidIndexFirstStream = 3;
constexpr uint32_t kNameBuckets = 0x1F;

}  // namespace vq::storage::msg
