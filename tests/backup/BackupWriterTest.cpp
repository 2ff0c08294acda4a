// The image writer front refuses what names no node or data before it
// touches the image.
#include <gtest/gtest.h>

#include "ExchangeBackup/BackupWriter.h"
#include "ExchangeBackup/VQError.h"

namespace {

TEST(BackupWriter, RefusalsComeBeforeTheImageIsAsked) {
  CBackupWriter writer;
  ASSERT_TRUE(writer.HasImage());
  const char data[] = "record";
  // A record without data or node: kind 9, no stream opened.
  EXPECT_EQ(vq::ErrorKind(writer.WriteRecord(5, 1, nullptr, 0, nullptr)), vq::kErrBadArgument);
  EXPECT_EQ(vq::ErrorKind(writer.WriteRecord(0, 1, data, sizeof(data), nullptr)), vq::kErrBadArgument);
  EXPECT_EQ(vq::ErrorKind(writer.WriteRecord(0xFFFFFFFFu, 1, data, sizeof(data), nullptr)), vq::kErrBadArgument);
  // An image that is not open names no stream of a node it never made.
  EXPECT_EQ(vq::ErrorKind(writer.WriteRecord(5, 1, data, sizeof(data), nullptr)), vq::kErrNotSupportedByFile);
  EXPECT_EQ(vq::ErrorKind(writer.Open(nullptr)), vq::kErrBadArgument);
  EXPECT_EQ(writer.AddChildNode(0, nullptr, 9, nullptr), 0u);
  // Handles that name nothing are left alone.
  for (uint32_t handle : {0u, 0xFFFFFFFFu}) {
    uint32_t h = handle;
    EXPECT_EQ(writer.CloseStream(&h, nullptr), 0u);
    EXPECT_EQ(h, handle);
    EXPECT_EQ(writer.DiscardNode(&h), 0u);
  }
}

}  // namespace
