// Writes a lab of a given size for benchmarks and load tests: lab.json with
// one Exchange 2010 server (by default), its mailbox databases and
// mailboxes, and mail/<alias>/<folders>/NNNNNN.eml. The same options and seed
// give the same files, byte for byte.
//
// Sizes: message bodies are log-uniform between minBodyBytes and
// maxBodyBytes; attachmentPerMille of the messages carry 1 to maxAttachments
// attachments, each log-uniform between minAttachmentBytes and
// maxAttachmentBytes; largePerMille of the messages carry one more
// attachment of largeBytes. Some names and subjects are not ASCII.
#pragma once

#include <cstdint>
#include <string>

struct LabGeneratorOptions {
  uint64_t seed = 1;
  uint32_t mailboxes = 10;
  uint32_t databases = 1;
  uint32_t foldersPerMailbox = 8;  // besides Inbox, Sent Items and Deleted Items
  uint32_t maxDepth = 3;           // of the extra folders below the top
  uint64_t messages = 1000;        // in all
  uint64_t minBodyBytes = 200;
  uint64_t maxBodyBytes = 20000;
  uint32_t attachmentPerMille = 200;
  uint32_t maxAttachments = 3;
  uint64_t minAttachmentBytes = 1000;
  uint64_t maxAttachmentBytes = 200000;
  uint32_t largePerMille = 0;
  uint64_t largeBytes = 4u << 20;
  std::string serverName = "EXGEN";
  std::string version = "Version 14.3 (Build 123.4)";
};

struct LabGeneratorResult {
  uint64_t messages = 0;
  uint64_t folders = 0;
  uint64_t bytes = 0;  // of all .eml files
};

class LabGenerator {
 public:
  explicit LabGenerator(const LabGeneratorOptions& options);

  // Writes the lab into folder, which must not exist or be empty. False with
  // a message in error when the options are out of range or a file cannot be
  // written.
  bool Write(const std::string& folder, LabGeneratorResult* result, std::string* error);

 private:
  LabGeneratorOptions options_;
};
