// The check of a finished image: the newest backup of the chain is opened
// for reading and every block of every stream is read with its CRC-64
// checked.
#pragma once

#include <string>

#include "Tools/vqimage/ImageBrowser.h"

// 0 when every block reads back; else the first failure's code, with a line
// naming the node and stream in `problem` when one is given.
vq::ErrorCode CheckImageChain(const std::u16string& lastVolume, uint32_t imageKind, uint32_t backupIndex,
                              const std::u16string& password, ImageBrowser::VolumePaths paths,
                              std::string* problem);
