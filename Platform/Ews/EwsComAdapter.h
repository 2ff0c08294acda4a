// The EWS COM adapter, an outside COM server reached by class id, as this
// platform offers it over the lab's Exchange Web Services (EwsService.h).
// Created with CoCreateInstance(CLSID_QfEwsAdapter, ..., IID_IQfEwsExchange)
// when the lab's local host has the adapter registered ("ewsAdapters":
// ["com"]); REGDB_E_CLASSNOTREG otherwise.
//
// Its mailbox, folder and message objects all answer IQfEwsObject; mailboxes
// and folders answer IQfEwsFolder, messages IQfEwsMessage. Every method fails
// with E_POINTER for a null out pointer; an object asked for an index out of
// range, or for a mailbox that does not exist, answers S_OK and null. The
// faults that tests choose (ComAdapterFaults, by method name) make a method
// answer the chosen HRESULT.
#pragma once

#include "Platform/Com/ComTypes.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"

extern const CLSID CLSID_QfEwsAdapter;
extern const IID IID_IQfEwsExchange;
extern const IID IID_IQfEwsObject;
extern const IID IID_IQfEwsFolder;
extern const IID IID_IQfEwsMessage;

// The adapter's root object.
struct IQfEwsExchange : IDispatch {
  // 0 when the service at the address accepted the account, else non-zero.
  virtual HRESULT Connect(BSTR address, BSTR domain, BSTR user, BSTR password, int16_t trace, LONGLONG* result) = 0;
  // The mailbox object (IDispatch of the mailbox), or null when there is none.
  virtual HRESULT OpenMailBox(BSTR name, IDispatch** mailbox) = 0;

 protected:
  ~IQfEwsExchange() = default;
};

// What every object of the adapter answers.
struct IQfEwsObject : IDispatch {
  virtual HRESULT get_ObjectKind(LONG* kind) = 0;  // 1 mailbox, 2 folder, 3 message
  virtual HRESULT get_LastError(LONG* error) = 0;
  virtual HRESULT get_AttributeCount(LONG* count) = 0;
  virtual HRESULT SetAttribute(BSTR name, BSTR value) = 0;
  virtual HRESULT GetAttribute(BSTR name, BSTR* value) = 0;
  virtual HRESULT get_AttributeName(LONG index, BSTR* name) = 0;
  virtual HRESULT Initialize(LONG* status) = 0;  // 0 ready
  virtual HRESULT UnInitialize() = 0;

 protected:
  ~IQfEwsObject() = default;
};

// Mailboxes and folders.
struct IQfEwsFolder : IDispatch {
  virtual HRESULT FolderCount(LONGLONG* count) = 0;
  virtual HRESULT GetFolder(LONGLONG index, IDispatch** folder) = 0;
  virtual HRESULT FindFolder(BSTR name, IDispatch** folder) = 0;
  virtual HRESULT EmailCount(LONGLONG* count) = 0;
  virtual HRESULT GetEmail(LONGLONG index, IDispatch** message) = 0;
  virtual HRESULT Createfolder(BSTR name, BSTR containerClass, IDispatch** folder) = 0;
  // A new message of the class from the bytes of a .msg file (VT_UI1 array).
  virtual HRESULT CreateEmail(BSTR messageClass, SAFEARRAY* bytes, IDispatch** message) = 0;

 protected:
  ~IQfEwsFolder() = default;
};

struct IQfEwsMessage : IDispatch {
  // The message as a .msg file: a new one-dimensional VT_UI1 array.
  virtual HRESULT GetContent(SAFEARRAY** content) = 0;

 protected:
  ~IQfEwsMessage() = default;
};
