// The ESE backup client's interface: its node record and the two entry
// points that the backup client wrapper resolves by name. The library of our
// own that implements them (esebcli2.so beside the binaries) lists the
// backup nodes that lab.json gives the local host ("backupNodes").
//
// The node tree: a root node whose child link starts the chain of backup
// nodes, each node's child link leading to the next (the walk the wrapper
// makes). Fields in order, each pointer-sized or 32-bit as declared; the
// child link is the sixth field.
#pragma once

#include "Platform/Win32/WinTypes.h"

struct ICON_DESCRIPTION {
  ULONG ulSize;
  void* pvData;
};

struct BACKUP_NODE_TREE {
  WCHAR* wszName;
  ULONG fFlags;
  ICON_DESCRIPTION iconDescription;
  BACKUP_NODE_TREE* pNextNode;
  BACKUP_NODE_TREE* pChildNode;
};

#define BACKUP_NODE_TYPE_MACHINE 0x00000001u
#define BACKUP_NODE_TYPE_ANNOTATION 0x00000010u

// Entry point names and shapes.
#define VQ_ESE_GET_NODES "HrESEBackupRestoreGetNodes"
#define VQ_ESE_FREE_NODES "ESEBackupRestoreFreeNodes"
typedef HRESULT (*PFN_HrESEBackupRestoreGetNodes)(WCHAR* wszComputerName, BACKUP_NODE_TREE** ppBackupNodeTree);
typedef void (*PFN_ESEBackupRestoreFreeNodes)(BACKUP_NODE_TREE* pBackupNodeTree);
