// The texts that describe a task in its step texts and its user log: the
// task header (name, backup type, compression, encryption), the begin text,
// and the folder part of an image path. Every fixed word comes from the
// language file with an English default.
#pragma once

#include <cstddef>
#include <cstdint>

// body: a command body. Buffers hold size characters, terminator included.
void TypeText(const uint8_t* body, char16_t* buffer, size_t size);
void CompressionText(const uint8_t* body, char16_t* buffer, size_t size);
void EncryptionText(const uint8_t* body, char16_t* buffer, size_t size);
// The four lines joined with "\n"; the buffer is left as it was when they do
// not fit whole.
void BuildTaskHeader(const uint8_t* body, char16_t* buffer, size_t size);
// "Exchange Server backup started.", a line break and the header text.
void BuildBeginText(const uint8_t* body, char16_t* buffer, size_t size, const char16_t* header);
// Everything before the last '\' or '/' of path; a path ending in a
// separator whole. 0 for an empty path, no buffer, no separator, or a
// folder that does not fit.
int FolderOfPath(const char16_t* path, char16_t* buffer, size_t size);
