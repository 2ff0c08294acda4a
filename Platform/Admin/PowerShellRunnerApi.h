// The PowerShell runner's COM interfaces: a server that runs Exchange
// Management Shell commands and answers each as text records, every record
// ended by "<->" and made of "Key:Value" lines.
#pragma once

#include "Platform/Com/ComTypes.h"
#include "Platform/Com/Variant.h"

// Hands out a long answer one page at a time; no record spans two pages.
struct IPowerShellOutputPager : IDispatch {
  // ok false: no further page.
  virtual HRESULT NextPage(BSTR* page, VARIANT_BOOL* ok) = 0;

 protected:
  ~IPowerShellOutputPager() = default;
};

struct IPowerShellRunner : IDispatch {
  virtual HRESULT IsReady(VARIANT_BOOL* ready) = 0;
  virtual HRESULT ExecuteCommand(BSTR command, BSTR* output, VARIANT_BOOL* ok) = 0;
  // 0: Exchange 2007; 1: Exchange 2010 and later.
  virtual HRESULT GetVersionMode(LONG* mode) = 0;
  virtual HRESULT GetLastResult(HRESULT* result) = 0;
  virtual HRESULT ExecuteCommandPaged(BSTR command, IPowerShellOutputPager** pager, VARIANT_BOOL* ok) = 0;

 protected:
  ~IPowerShellRunner() = default;
};

extern const CLSID CLSID_PowerShellRunner;
extern const IID IID_IPowerShellRunner;
extern const IID IID_IPowerShellOutputPager;

// The last result of a runner whose shell could not load the Exchange
// snap-in of version 2010 or later.
#define VQ_RUNNER_E_NEWER_SHELL ((HRESULT)0x80131500L)
