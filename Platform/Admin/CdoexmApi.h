// The shapes of the Exchange 2003 management objects: the CDOEXM server,
// storage group, store and folder-tree objects, the data source they are
// opened and saved through, the CDO person with its mailbox interface, and
// the ADO and ADSI objects of the directory search.
#pragma once

#include "Platform/Admin/AdoFields.h"
#include "Platform/Com/ComTypes.h"
#include "Platform/Com/Variant.h"

// Data-source open modes and options used with directory URLs.
#define VQ_ADMODE_READWRITE 3
#define VQ_ADCREATE_FAIL_IF_NOT_EXISTS (-1)
#define VQ_ADOPEN_SOURCE 0x1000
#define VQ_ADSAVE_CREATE 0x800000

struct IDataSource : IDispatch {
  virtual HRESULT Open(BSTR url, IDispatch* activeConnection, LONG mode, LONG createOptions, LONG options,
                       BSTR userName, BSTR password) = 0;
  virtual HRESULT Save() = 0;
  virtual HRESULT SaveTo(BSTR url, IDispatch* activeConnection, LONG mode, LONG createOptions, LONG options,
                         BSTR userName, BSTR password) = 0;
  // The deletion that the management objects add to their data source.
  virtual HRESULT Delete() = 0;

 protected:
  ~IDataSource() = default;
};

// What every management object offers: its data source, fields and name.
struct ICdoexmObject : IDispatch {
  virtual HRESULT get_DataSource(IDataSource** source) = 0;
  virtual HRESULT get_Fields(Fields** fields) = 0;
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;

 protected:
  ~ICdoexmObject() = default;
};

struct IExchangeServer : ICdoexmObject {
  virtual HRESULT get_ExchangeVersion(BSTR* version) = 0;
  virtual HRESULT get_DirectoryServer(BSTR* server) = 0;
  // A VARIANT array of VT_BSTR directory URLs.
  virtual HRESULT get_StorageGroups(VARIANT* groups) = 0;

 protected:
  ~IExchangeServer() = default;
};

struct IStorageGroup : ICdoexmObject {
  virtual HRESULT get_MailboxStoreDBs(VARIANT* urls) = 0;
  virtual HRESULT get_PublicStoreDBs(VARIANT* urls) = 0;
  virtual HRESULT get_LogFilePath(BSTR* path) = 0;
  virtual HRESULT get_SystemFilePath(BSTR* path) = 0;

 protected:
  ~IStorageGroup() = default;
};

// What mailbox and public stores share.
struct IStoreDB : ICdoexmObject {
  virtual HRESULT get_DBPath(BSTR* path) = 0;
  virtual HRESULT get_SLVPath(BSTR* path) = 0;
  // 0 mounted, 1 dismounted.
  virtual HRESULT get_Status(LONG* status) = 0;
  virtual HRESULT Mount(LONG timeout) = 0;
  virtual HRESULT Dismount(LONG timeout) = 0;

 protected:
  ~IStoreDB() = default;
};

struct IMailboxStoreDB : IStoreDB {
  virtual HRESULT get_PublicStoreDB(BSTR* url) = 0;
  virtual HRESULT put_PublicStoreDB(BSTR url) = 0;

 protected:
  ~IMailboxStoreDB() = default;
};

struct IPublicStoreDB : IStoreDB {
  virtual HRESULT get_FolderTree(BSTR* url) = 0;
  virtual HRESULT put_FolderTree(BSTR url) = 0;

 protected:
  ~IPublicStoreDB() = default;
};

struct IFolderTree : ICdoexmObject {
  // A VARIANT array of VT_BSTR public store URLs.
  virtual HRESULT get_StoresThatContainThisTree(VARIANT* urls) = 0;
  virtual HRESULT get_TreeType(LONG* type) = 0;

 protected:
  ~IFolderTree() = default;
};

// The CDO person of a directory user.
struct IPerson : IDispatch {
  virtual HRESULT get_DataSource(IDataSource** source) = 0;
  virtual HRESULT get_Fields(Fields** fields) = 0;
  virtual HRESULT get_FirstName(BSTR* text) = 0;
  virtual HRESULT get_LastName(BSTR* text) = 0;

 protected:
  ~IPerson() = default;
};

// The mailbox side of a CDO person.
struct IMailboxStore : IDispatch {
  virtual HRESULT CreateMailbox(BSTR homeMdbUrl) = 0;

 protected:
  ~IMailboxStore() = default;
};

// ADO: the connection, its errors, the command and its record set.
struct Errors : IDispatch {
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT get_Item(VARIANT index, IDispatch** error) = 0;

 protected:
  ~Errors() = default;
};

struct Connection : IDispatch {
  virtual HRESULT put_Provider(BSTR provider) = 0;
  virtual HRESULT Open(BSTR connectionString, BSTR userName, BSTR password, LONG options) = 0;
  virtual HRESULT get_Errors(Errors** errors) = 0;

 protected:
  ~Connection() = default;
};

struct Recordset : IDispatch {
  virtual HRESULT get_EOF(VARIANT_BOOL* atEnd) = 0;
  virtual HRESULT get_Fields(Fields** fields) = 0;
  virtual HRESULT MoveNext() = 0;

 protected:
  ~Recordset() = default;
};

struct Command : IDispatch {
  // A VT_DISPATCH VARIANT holding the connection.
  virtual HRESULT putref_ActiveConnection(VARIANT connection) = 0;
  virtual HRESULT put_CommandText(BSTR text) = 0;
  virtual HRESULT Execute(VARIANT* recordsAffected, VARIANT* parameters, LONG options, Recordset** records) = 0;

 protected:
  ~Command() = default;
};

// ADSI: a directory object's attributes.
struct IADs : IDispatch {
  virtual HRESULT Get(BSTR name, VARIANT* value) = 0;

 protected:
  ~IADs() = default;
};
HRESULT ADsGetObject(LPCWSTR path, REFIID iid, void** object);

extern const CLSID CLSID_ExchangeServer;
extern const CLSID CLSID_StorageGroup;
extern const CLSID CLSID_MailboxStoreDB;
extern const CLSID CLSID_PublicStoreDB;
extern const CLSID CLSID_FolderTree;
extern const CLSID CLSID_Person;
extern const CLSID CLSID_Connection;
extern const CLSID CLSID_Command;
extern const IID IID_IDataSource;
extern const IID IID_IExchangeServer;
extern const IID IID_IStorageGroup;
extern const IID IID_IMailboxStoreDB;
extern const IID IID_IPublicStoreDB;
extern const IID IID_IFolderTree;
extern const IID IID_IPerson;
extern const IID IID_IMailboxStore;
extern const IID IID_Connection;
extern const IID IID_Command;
extern const IID IID_Recordset;
extern const IID IID_Errors;
extern const IID IID_IADs;
