// The check of a finished image: the newest backup of the chain is opened
// for reading and every block of every stream is read with its CRC-64
// checked.
#pragma once

#include <string>

#include "Tools/imagereader/ImageBrowser.h"

// The check of the chain in `folder` that belongs to task `taskId` (the
// image check of a backup task): its newest backup. Kind 0x0E when the
// folder holds no finished image of the task.
vq::ErrorCode CheckTaskImage(const std::string& folder, const uint8_t taskId[16], const std::u16string& password,
                             std::string* problem);

// 0 when every block reads back; else the first failure's code, with a line
// naming the node and stream in `problem` when one is given.
vq::ErrorCode CheckImageChain(const std::u16string& lastVolume, uint32_t imageKind, uint32_t backupIndex,
                              const std::u16string& password, ImageBrowser::VolumePaths paths, std::string* problem);
