// The part of the backup flow that touches Exchange and the image: connect
// to the server and read its layout, create the image, walk the nodes, and
// release the connections at the end of the task.
//
// The flow owns one executer for the life of the operation object; the
// executer is made by the creator installed with SetBackupExecuterCreator,
// or by the built-in one (CreateDefaultBackupExecuter).
#pragma once

#include <cstdint>

#include "ExchangeBackup/VQError.h"

class IBackupExecuter {
 public:
  virtual ~IBackupExecuter() = default;
  // Connects to the Exchange server and learns its layout.
  virtual vq::ErrorCode ReadAllBackupBasicData(uint8_t* body) = 0;
  // Fills the image parameters from the command body and opens the image.
  virtual vq::ErrorCode CreateImageFile(uint8_t* body) = 0;
  // The node walk; closes the image.
  virtual vq::ErrorCode HandleBackup() = 0;
  // Releases the Exchange manager and the mail-access holder.
  virtual void ReleaseConnections() = 0;
};

typedef IBackupExecuter* (*BackupExecuterCreator)();

// Installs the creator of executers (null: the built-in one); returns the
// previous creator. Executers made afterwards come from it.
BackupExecuterCreator SetBackupExecuterCreator(BackupExecuterCreator creator);
// A new executer from the installed creator, or null.
IBackupExecuter* CreateBackupExecuter();
// The built-in executer of this build.
IBackupExecuter* CreateDefaultBackupExecuter();
