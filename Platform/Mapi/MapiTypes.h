// Property tags, property values, rows and the result codes of the mail
// store interface, as the mail layer and the message files use them.
//
// Text properties are UTF-16 (PT_UNICODE carries char16_t strings). Every
// value handed out by GetProps, QueryRows and the like is one allocation of
// MAPIAllocateBuffer with its parts chained by MAPIAllocateMore, freed by one
// MAPIFreeBuffer (see MapiAlloc.h).
#pragma once

#include "Platform/Com/ComTypes.h"
#include "Platform/Win32/WinTypes.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Identities.

typedef GUID* LPGUID;
typedef const IID* LPCIID;
typedef CLSID* LPCLSID;

#ifndef VQ_FILETIME_DEFINED
#define VQ_FILETIME_DEFINED
// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
#endif

// ---------------------------------------------------------------------------
// Property types and tags.

#define PROP_TYPE_MASK 0x0000FFFFu
#define PROP_TYPE(tag) ((ULONG)(tag)&PROP_TYPE_MASK)
#define PROP_ID(tag) ((ULONG)(tag) >> 16)
#define PROP_TAG(type, id) ((((ULONG)(id)) << 16) | ((ULONG)(type)))
#define CHANGE_PROP_TYPE(tag, type) (((ULONG)(tag)&0xFFFF0000u) | (ULONG)(type))

// In MAPI a requested tag may carry this type when the caller knows the id but not the type.
#define PT_UNSPECIFIED 0x0000u
#define PT_NULL 0x0001u
#define PT_I2 0x0002u
#define PT_SHORT PT_I2
#define PT_LONG 0x0003u
#define PT_I4 PT_LONG
#define PT_R4 0x0004u
#define PT_FLOAT PT_R4
#define PT_DOUBLE 0x0005u
#define PT_R8 PT_DOUBLE
#define PT_CURRENCY 0x0006u
#define PT_APPTIME 0x0007u
// Marks an entry whose property could not be delivered; Value.err then holds the reason. SetProps
// and ModifyRecipients in MemoryMessage.cpp skip such entries, so the result of a partly failed
// read can be passed on to a write.
#define PT_ERROR 0x000Au
#define PT_BOOLEAN 0x000Bu
// Content reached through an interface (OpenProperty or a table) and not through the value union,
// which is why CopyProperties leaves these tags out.
#define PT_OBJECT 0x000Du
#define PT_I8 0x0014u
#define PT_LONGLONG PT_I8
// The two text types use different union members, lpszA and lpszW. Check the type before reading,
// or the character width will be wrong.
#define PT_STRING8 0x001Eu
#define PT_UNICODE 0x001Fu
#define PT_SYSTIME 0x0040u
#define PT_CLSID 0x0048u
#define PT_BINARY 0x0102u
// Added to a base type to make its multi-valued form: PT_MV_LONG is 0x1003. The value is then a
// count and a pointer in one of the MV members of PropValueData.
#define MV_FLAG 0x1000u
#define PT_MV_SHORT (MV_FLAG | PT_I2)
#define PT_MV_LONG (MV_FLAG | PT_LONG)
#define PT_MV_FLOAT (MV_FLAG | PT_R4)
#define PT_MV_DOUBLE (MV_FLAG | PT_DOUBLE)
#define PT_MV_CURRENCY (MV_FLAG | PT_CURRENCY)
#define PT_MV_APPTIME (MV_FLAG | PT_APPTIME)
#define PT_MV_I8 (MV_FLAG | PT_I8)
#define PT_MV_STRING8 (MV_FLAG | PT_STRING8)
#define PT_MV_UNICODE (MV_FLAG | PT_UNICODE)
#define PT_MV_SYSTIME (MV_FLAG | PT_SYSTIME)
#define PT_MV_CLSID (MV_FLAG | PT_CLSID)
#define PT_MV_BINARY (MV_FLAG | PT_BINARY)

// Message properties.
#define PR_IMPORTANCE PROP_TAG(PT_LONG, 0x0017)
// The _W and _A forms of a property share the id and differ in type alone. Comparing whole tags
// tells them apart; comparing PROP_ID treats them as one property.
#define PR_MESSAGE_CLASS_W PROP_TAG(PT_UNICODE, 0x001A)
#define PR_MESSAGE_CLASS_A PROP_TAG(PT_STRING8, 0x001A)
#define PR_PRIORITY PROP_TAG(PT_LONG, 0x0026)
#define PR_SENSITIVITY PROP_TAG(PT_LONG, 0x0036)
#define PR_SUBJECT_W PROP_TAG(PT_UNICODE, 0x0037)
#define PR_SUBJECT_A PROP_TAG(PT_STRING8, 0x0037)
#define PR_CLIENT_SUBMIT_TIME PROP_TAG(PT_SYSTIME, 0x0039)
#define PR_SUBJECT_PREFIX_W PROP_TAG(PT_UNICODE, 0x003D)
#define PR_SENT_REPRESENTING_NAME_W PROP_TAG(PT_UNICODE, 0x0042)
#define PR_SENT_REPRESENTING_EMAIL_ADDRESS_W PROP_TAG(PT_UNICODE, 0x0065)
#define PR_TRANSPORT_MESSAGE_HEADERS_W PROP_TAG(PT_UNICODE, 0x007D)
#define PR_SENDER_NAME_W PROP_TAG(PT_UNICODE, 0x0C1A)
#define PR_SENDER_ADDRTYPE_W PROP_TAG(PT_UNICODE, 0x0C1E)
#define PR_SENDER_EMAIL_ADDRESS_W PROP_TAG(PT_UNICODE, 0x0C1F)
#define PR_RECIPIENT_TYPE PROP_TAG(PT_LONG, 0x0C15)
#define PR_DISPLAY_BCC_W PROP_TAG(PT_UNICODE, 0x0E02)
#define PR_DISPLAY_CC_W PROP_TAG(PT_UNICODE, 0x0E03)
#define PR_DISPLAY_TO_W PROP_TAG(PT_UNICODE, 0x0E04)
#define PR_MESSAGE_DELIVERY_TIME PROP_TAG(PT_SYSTIME, 0x0E06)
#define PR_MESSAGE_FLAGS PROP_TAG(PT_LONG, 0x0E07)
#define PR_MESSAGE_SIZE PROP_TAG(PT_LONG, 0x0E08)
#define PR_PARENT_ENTRYID PROP_TAG(PT_BINARY, 0x0E09)
// This tag and the next name sub-objects of a message. CopyMessage looks for them in its exclude
// list to leave out the recipients or the attachments.
#define PR_MESSAGE_RECIPIENTS PROP_TAG(PT_OBJECT, 0x0E12)
#define PR_MESSAGE_ATTACHMENTS PROP_TAG(PT_OBJECT, 0x0E13)
#define PR_HASATTACH PROP_TAG(PT_BOOLEAN, 0x0E1B)
#define PR_NORMALIZED_SUBJECT_W PROP_TAG(PT_UNICODE, 0x0E1D)
#define PR_ATTACH_SIZE PROP_TAG(PT_LONG, 0x0E20)
// The key for OpenAttach and DeleteAttach, not a position: after a deletion the remaining
// attachments keep their numbers, so there may be gaps.
#define PR_ATTACH_NUM PROP_TAG(PT_LONG, 0x0E21)
#define PR_ACCESS PROP_TAG(PT_LONG, 0x0FF4)
#define PR_INSTANCE_KEY PROP_TAG(PT_BINARY, 0x0FF6)
#define PR_ACCESS_LEVEL PROP_TAG(PT_LONG, 0x0FF7)
#define PR_RECORD_KEY PROP_TAG(PT_BINARY, 0x0FF9)
#define PR_STORE_RECORD_KEY PROP_TAG(PT_BINARY, 0x0FFA)
#define PR_STORE_ENTRYID PROP_TAG(PT_BINARY, 0x0FFB)
#define PR_OBJECT_TYPE PROP_TAG(PT_LONG, 0x0FFE)
#define PR_ENTRYID PROP_TAG(PT_BINARY, 0x0FFF)
#define PR_BODY_W PROP_TAG(PT_UNICODE, 0x1000)
#define PR_BODY_A PROP_TAG(PT_STRING8, 0x1000)
#define PR_RTF_SYNC_BODY_CRC PROP_TAG(PT_LONG, 0x1006)
#define PR_RTF_SYNC_BODY_COUNT PROP_TAG(PT_LONG, 0x1007)
#define PR_RTF_SYNC_BODY_TAG_W PROP_TAG(PT_UNICODE, 0x1008)
#define PR_RTF_COMPRESSED PROP_TAG(PT_BINARY, 0x1009)
#define PR_RTF_SYNC_PREFIX_COUNT PROP_TAG(PT_LONG, 0x1010)
#define PR_RTF_SYNC_TRAILING_COUNT PROP_TAG(PT_LONG, 0x1011)
// Shares id 0x1013 with PR_BODY_HTML_W but holds bytes where that one holds UTF-16 text. A filter
// by id, such as InList in MemoryMessage.cpp, hits both.
#define PR_HTML PROP_TAG(PT_BINARY, 0x1013)
#define PR_BODY_HTML_W PROP_TAG(PT_UNICODE, 0x1013)
#define PR_INTERNET_MESSAGE_ID_W PROP_TAG(PT_UNICODE, 0x1035)
// Identifies a recipient row when ModifyRecipients changes or removes it.
#define PR_ROWID PROP_TAG(PT_LONG, 0x3000)
#define PR_DISPLAY_NAME_W PROP_TAG(PT_UNICODE, 0x3001)
#define PR_DISPLAY_NAME_A PROP_TAG(PT_STRING8, 0x3001)
#define PR_ADDRTYPE_W PROP_TAG(PT_UNICODE, 0x3002)
#define PR_EMAIL_ADDRESS_W PROP_TAG(PT_UNICODE, 0x3003)
#define PR_EMAIL_ADDRESS_A PROP_TAG(PT_STRING8, 0x3003)
#define PR_COMMENT_W PROP_TAG(PT_UNICODE, 0x3004)
#define PR_CREATION_TIME PROP_TAG(PT_SYSTIME, 0x3007)
#define PR_LAST_MODIFICATION_TIME PROP_TAG(PT_SYSTIME, 0x3008)
#define PR_SEARCH_KEY PROP_TAG(PT_BINARY, 0x300B)
#define PR_DEFAULT_STORE PROP_TAG(PT_BOOLEAN, 0x3400)
#define PR_MDB_PROVIDER PROP_TAG(PT_BINARY, 0x3414)
#define PR_IPM_SUBTREE_ENTRYID PROP_TAG(PT_BINARY, 0x35E0)
#define PR_FOLDER_TYPE PROP_TAG(PT_LONG, 0x3601)
#define PR_CONTENT_COUNT PROP_TAG(PT_LONG, 0x3602)
#define PR_CONTENT_UNREAD PROP_TAG(PT_LONG, 0x3603)
#define PR_SUBFOLDERS PROP_TAG(PT_BOOLEAN, 0x360A)
#define PR_CONTAINER_CLASS_W PROP_TAG(PT_UNICODE, 0x3613)
// Shares id 0x3701 with PR_ATTACH_DATA_OBJ: the bytes of a file here, an object such as an
// embedded message there.
#define PR_ATTACH_DATA_BIN PROP_TAG(PT_BINARY, 0x3701)
#define PR_ATTACH_DATA_OBJ PROP_TAG(PT_OBJECT, 0x3701)
#define PR_ATTACH_EXTENSION_W PROP_TAG(PT_UNICODE, 0x3703)
#define PR_ATTACH_FILENAME_W PROP_TAG(PT_UNICODE, 0x3704)
#define PR_ATTACH_METHOD PROP_TAG(PT_LONG, 0x3705)
#define PR_ATTACH_LONG_FILENAME_W PROP_TAG(PT_UNICODE, 0x3707)
#define PR_ATTACH_PATHNAME_W PROP_TAG(PT_UNICODE, 0x3708)
#define PR_RENDERING_POSITION PROP_TAG(PT_LONG, 0x370B)
#define PR_ATTACH_LONG_PATHNAME_W PROP_TAG(PT_UNICODE, 0x370D)
#define PR_ATTACH_MIME_TAG_W PROP_TAG(PT_UNICODE, 0x370E)
#define PR_ATTACH_CONTENT_ID_W PROP_TAG(PT_UNICODE, 0x3712)
#define PR_SMTP_ADDRESS_W PROP_TAG(PT_UNICODE, 0x39FE)
#define PR_SERVICE_UID PROP_TAG(PT_BINARY, 0x3D0C)
#define PR_INTERNET_CPID PROP_TAG(PT_LONG, 0x3FDE)
#define PR_MESSAGE_CODEPAGE PROP_TAG(PT_LONG, 0x3FFD)
#define PR_MSG_EDITOR_FORMAT PROP_TAG(PT_LONG, 0x5909)
#define PR_PROFILE_CONFIG_FLAGS PROP_TAG(PT_LONG, 0x6604)
// Eight-bit text, like the two unresolved names below: read these through lpszA, not lpszW.
#define PR_PROFILE_HOME_SERVER PROP_TAG(PT_STRING8, 0x6602)
#define PR_PROFILE_UNRESOLVED_NAME PROP_TAG(PT_STRING8, 0x6607)
#define PR_PROFILE_UNRESOLVED_SERVER PROP_TAG(PT_STRING8, 0x6608)

// Property ids from 0x8000 up are named properties of the object's store.
#define MAPI_NAMED_PROP_FIRST_ID 0x8000u

// Values of PR_RECIPIENT_TYPE.
#define MAPI_ORIG 0u
// Numbers, not bits: MAPI_BCC (3) is not MAPI_TO and MAPI_CC together, so compare for equality.
// The attachment methods and object types below work the same way.
#define MAPI_TO 1u
#define MAPI_CC 2u
#define MAPI_BCC 3u

// Values of PR_ATTACH_METHOD.
#define NO_ATTACHMENT 0u
#define ATTACH_BY_VALUE 1u
#define ATTACH_BY_REFERENCE 2u
#define ATTACH_BY_REF_RESOLVE 3u
#define ATTACH_BY_REF_ONLY 4u
#define ATTACH_EMBEDDED_MSG 5u
#define ATTACH_OLE 6u

// Values of PR_MESSAGE_FLAGS.
#define MSGFLAG_READ 0x00000001u
// These are bits sharing one PT_LONG. Set or clear one with a mask, as MemoryMessage::SetReadFlag
// does, so that the others survive.
#define MSGFLAG_UNMODIFIED 0x00000002u
#define MSGFLAG_SUBMIT 0x00000004u
#define MSGFLAG_UNSENT 0x00000008u
#define MSGFLAG_HASATTACH 0x00000010u

// Object types (PR_OBJECT_TYPE).
#define MAPI_STORE 1u
#define MAPI_ADDRBOOK 2u
#define MAPI_FOLDER 3u
#define MAPI_ABCONT 4u
#define MAPI_MESSAGE 5u
#define MAPI_MAILUSER 6u
#define MAPI_ATTACH 7u
#define MAPI_DISTLIST 8u
#define MAPI_PROFSECT 9u
#define MAPI_STATUS 10u
#define MAPI_SESSION 11u

// ---------------------------------------------------------------------------
// Flags of the calls.

#define MAPI_UNICODE 0x80000000u
// The top bit, clear of the low bits below, whose meaning depends on the call: MAPI_MODIFY,
// MAPI_NO_STRINGS, MAPI_MOVE, KEEP_OPEN_READONLY and TBL_ASYNC are all 1. Passing a flag to the
// wrong call therefore compiles and asks for something else.
#define MAPI_MODIFY 0x00000001u
#define MAPI_CREATE 0x00000002u
#define MAPI_DEFERRED_ERRORS 0x00000008u
#define MAPI_BEST_ACCESS 0x00000010u
#define MAPI_NO_STRINGS 0x00000001u
#define MAPI_NO_IDS 0x00000002u
#define MAPI_DIALOG 0x00000008u
#define MAPI_MOVE 0x00000001u
#define MAPI_NOREPLACE 0x00000002u
#define MAPI_DECLINE_OK 0x00000004u
#define MAPI_ASSOCIATED 0x00000040u
#define MAPI_NOMAIL 0x00008000u
#define KEEP_OPEN_READONLY 0x00000001u
#define KEEP_OPEN_READWRITE 0x00000002u
#define FORCE_SAVE 0x00000004u
#define STREAM_APPEND 0x00000004u
// With none of the three MODRECIP_ bits set, ModifyRecipients replaces the whole recipient list.
#define MODRECIP_ADD 0x00000002u
#define MODRECIP_MODIFY 0x00000004u
#define MODRECIP_REMOVE 0x00000008u
#define TBL_BATCH 0x00000002u
#define TBL_ASYNC 0x00000001u
// Fixed table positions, cast so that they have the type of BOOKMARK below.
#define BOOKMARK_BEGINNING ((ULONG)0)
#define BOOKMARK_CURRENT ((ULONG)1)
#define BOOKMARK_END ((ULONG)2)
// Tells which member of MAPINAMEID::Kind is in use: MNID_ID for lID, MNID_STRING for lpwstrName.
#define MNID_ID 0u
#define MNID_STRING 1u

// ---------------------------------------------------------------------------
// Result codes.

#define MAKE_MAPI_E(code) ((HRESULT)(0x80040000u | (code)))
// The same without the failure bit: code 0x380 gives 0x00040380, a warning for which SUCCEEDED is
// true.
#define MAKE_MAPI_S(code) ((HRESULT)(0x00040000u | (code)))

// These names are aliases of the general COM codes, so a test against either name matches. Using
// both as labels of one switch would be a duplicate case.
#define MAPI_E_CALL_FAILED E_FAIL
#define MAPI_E_NOT_ENOUGH_MEMORY E_OUTOFMEMORY
#define MAPI_E_INVALID_PARAMETER E_INVALIDARG
#define MAPI_E_INTERFACE_NOT_SUPPORTED E_NOINTERFACE
#define MAPI_E_NO_ACCESS ((HRESULT)0x80070005L)
#define MAPI_E_NO_SUPPORT MAKE_MAPI_E(0x102)
#define MAPI_E_BAD_CHARWIDTH MAKE_MAPI_E(0x103)
#define MAPI_E_STRING_TOO_LONG MAKE_MAPI_E(0x105)
#define MAPI_E_UNKNOWN_FLAGS MAKE_MAPI_E(0x106)
#define MAPI_E_INVALID_ENTRYID MAKE_MAPI_E(0x107)
#define MAPI_E_INVALID_OBJECT MAKE_MAPI_E(0x108)
#define MAPI_E_OBJECT_CHANGED MAKE_MAPI_E(0x109)
#define MAPI_E_OBJECT_DELETED MAKE_MAPI_E(0x10A)
#define MAPI_E_BUSY MAKE_MAPI_E(0x10B)
#define MAPI_E_NOT_ENOUGH_DISK MAKE_MAPI_E(0x10D)
#define MAPI_E_NOT_ENOUGH_RESOURCES MAKE_MAPI_E(0x10E)
#define MAPI_E_NOT_FOUND MAKE_MAPI_E(0x10F)
#define MAPI_E_VERSION MAKE_MAPI_E(0x110)
#define MAPI_E_LOGON_FAILED MAKE_MAPI_E(0x111)
#define MAPI_E_SESSION_LIMIT MAKE_MAPI_E(0x112)
#define MAPI_E_USER_CANCEL MAKE_MAPI_E(0x113)
#define MAPI_E_NETWORK_ERROR MAKE_MAPI_E(0x115)
#define MAPI_E_DISK_ERROR MAKE_MAPI_E(0x116)
#define MAPI_E_TOO_COMPLEX MAKE_MAPI_E(0x117)
#define MAPI_E_BAD_COLUMN MAKE_MAPI_E(0x118)
#define MAPI_E_EXTENDED_ERROR MAKE_MAPI_E(0x119)
#define MAPI_E_COMPUTED MAKE_MAPI_E(0x11A)
#define MAPI_E_CORRUPT_DATA MAKE_MAPI_E(0x11B)
#define MAPI_E_UNCONFIGURED MAKE_MAPI_E(0x11C)
#define MAPI_E_END_OF_SESSION MAKE_MAPI_E(0x200)
#define MAPI_E_UNKNOWN_ENTRYID MAKE_MAPI_E(0x201)
#define MAPI_E_MISSING_REQUIRED_COLUMN MAKE_MAPI_E(0x202)
#define MAPI_W_NO_SERVICE MAKE_MAPI_S(0x203)
#define MAPI_E_BAD_VALUE MAKE_MAPI_E(0x301)
#define MAPI_E_INVALID_TYPE MAKE_MAPI_E(0x302)
#define MAPI_E_TYPE_NO_SUPPORT MAKE_MAPI_E(0x303)
#define MAPI_E_UNEXPECTED_TYPE MAKE_MAPI_E(0x304)
#define MAPI_E_TOO_BIG MAKE_MAPI_E(0x305)
#define MAPI_E_DECLINE_COPY MAKE_MAPI_E(0x306)
#define MAPI_E_UNEXPECTED_ID MAKE_MAPI_E(0x307)
// Passes a SUCCEEDED test although some entries failed. Code that needs every entry must compare
// with S_OK, as TranslateNamedId does, or look at the type of each entry.
#define MAPI_W_ERRORS_RETURNED MAKE_MAPI_S(0x380)
#define MAPI_E_UNABLE_TO_COMPLETE MAKE_MAPI_E(0x400)
#define MAPI_E_TIMEOUT MAKE_MAPI_E(0x401)
#define MAPI_E_TABLE_EMPTY MAKE_MAPI_E(0x402)
#define MAPI_E_TABLE_TOO_BIG MAKE_MAPI_E(0x403)
#define MAPI_E_INVALID_BOOKMARK MAKE_MAPI_E(0x405)
#define MAPI_W_POSITION_CHANGED MAKE_MAPI_S(0x481)
#define MAPI_W_APPROX_COUNT MAKE_MAPI_S(0x482)
#define MAPI_E_CANCEL MAKE_MAPI_E(0x501)
#define MAPI_E_CORRUPT_STORE MAKE_MAPI_E(0x600)
#define MAPI_E_COLLISION MAKE_MAPI_E(0x604)
#define MAPI_E_NOT_INITIALIZED MAKE_MAPI_E(0x605)
#define MAPI_E_NO_RECIPIENTS MAKE_MAPI_E(0x607)
#define MAPI_E_SUBMITTED MAKE_MAPI_E(0x608)
#define MAPI_E_HAS_FOLDERS MAKE_MAPI_E(0x609)
#define MAPI_E_HAS_MESSAGES MAKE_MAPI_E(0x60A)
#define MAPI_E_FOLDER_CYCLE MAKE_MAPI_E(0x60B)
#define MAPI_W_PARTIAL_COMPLETION MAKE_MAPI_S(0x680)
#define MAPI_E_AMBIGUOUS_RECIP MAKE_MAPI_E(0x700)

// ---------------------------------------------------------------------------
// Values.

struct SBinary {
  ULONG cb;
  BYTE* lpb;
};
typedef SBinary* LPSBinary;

struct SShortArray {
  ULONG cValues;
  int16_t* lpi;
};
struct SLongArray {
  ULONG cValues;
  LONG* lpl;
};
struct SRealArray {
  ULONG cValues;
  float* lpflt;
};
struct SDoubleArray {
  ULONG cValues;
  double* lpdbl;
};
struct SLargeIntegerArray {
  ULONG cValues;
  int64_t* lpli;
};
struct SDateTimeArray {
  ULONG cValues;
  FILETIME* lpft;
};
struct SLPSTRArray {
  ULONG cValues;
  LPSTR* lppszA;
};
struct SWStringArray {
  ULONG cValues;
  LPWSTR* lppszW;
};
struct SGuidArray {
  ULONG cValues;
  GUID* lpguid;
};
struct SBinaryArray {
  ULONG cValues;
  SBinary* lpbin;
};

union PropValueData {
  int16_t i;         // PT_I2
  LONG l;            // PT_LONG
  ULONG ul;          // PT_LONG, unsigned view
  float flt;         // PT_R4
  double dbl;        // PT_DOUBLE, PT_APPTIME (at)
  unsigned short b;  // PT_BOOLEAN
  int64_t cur;       // PT_CURRENCY
  double at;         // PT_APPTIME
  FILETIME ft;       // PT_SYSTIME
  LPSTR lpszA;       // PT_STRING8
  LPWSTR lpszW;      // PT_UNICODE
  LPGUID lpguid;     // PT_CLSID
  int64_t li;        // PT_I8
  SBinary bin;       // PT_BINARY
  SShortArray MVi;
  SLongArray MVl;
  SRealArray MVflt;
  SDoubleArray MVdbl;
  SLargeIntegerArray MVcur;
  SDoubleArray MVat;
  SDateTimeArray MVft;
  SLPSTRArray MVszA;
  SWStringArray MVszW;
  SGuidArray MVguid;
  SLargeIntegerArray MVli;
  SBinaryArray MVbin;
  HRESULT err;  // PT_ERROR
  LONG x;       // PT_NULL, PT_OBJECT
};

struct SPropValue {
  ULONG ulPropTag;
  ULONG dwAlignPad;
  PropValueData Value;
};
typedef SPropValue* LPSPropValue;

struct SPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[1];
};
typedef SPropTagArray* LPSPropTagArray;

// A tag array of a fixed count, usable wherever an SPropTagArray is.
#define SizedSPropTagArray(n, name) \
  struct _SPropTagArray_##name {    \
    ULONG cValues;                  \
    ULONG aulPropTag[n];            \
  } name
// Bytes for a list of n tags, measured from the array's offset so that the declared element is not
// counted twice: with four-byte ULONGs, three tags take 4 + 12 = 16.
#define CbNewSPropTagArray(n) (offsetof(SPropTagArray, aulPropTag) + (n) * sizeof(ULONG))

struct SPropProblem {
  ULONG ulIndex;
  ULONG ulPropTag;
  HRESULT scode;
};
struct SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[1];
};
typedef SPropProblemArray* LPSPropProblemArray;

struct SRow {
  ULONG ulAdrEntryPad;
  ULONG cValues;
  LPSPropValue lpProps;
};
typedef SRow* LPSRow;

struct SRowSet {
  ULONG cRows;
  SRow aRow[1];
};
typedef SRowSet* LPSRowSet;
// Bytes for n rows without their values. With 8-byte pointers the rows start at offset 8 and take
// 16 bytes each, so two rows need 40.
#define CbNewSRowSet(n) (offsetof(SRowSet, aRow) + (n) * sizeof(SRow))

// Recipient lists of ModifyRecipients share the row shape.
typedef SRow ADRENTRY;
// The same type as a row set, so rows read from a recipient table can go straight into
// ModifyRecipients, as CopyRecipients does.
typedef SRowSet ADRLIST;
typedef ADRLIST* LPADRLIST;
#define CbNewADRLIST(n) CbNewSRowSet(n)

struct ENTRYID {
  BYTE abFlags[4];
  BYTE ab[1];
};
typedef ENTRYID* LPENTRYID;

struct MAPINAMEID {
  LPGUID lpguid;
  ULONG ulKind;  // MNID_ID or MNID_STRING
  union {
    LONG lID;
    LPWSTR lpwstrName;
  } Kind;
};
typedef MAPINAMEID* LPMAPINAMEID;

struct MAPIERROR {
  ULONG ulVersion;
  LPWSTR lpszError;
  LPWSTR lpszComponent;
  ULONG ulLowLevelError;
  ULONG ulContext;
};
typedef MAPIERROR* LPMAPIERROR;

typedef ULONG BOOKMARK;

// The property set of the named properties that carry Internet headers.
// {00020386-0000-0000-C000-000000000046}
constexpr GUID PS_INTERNET_HEADERS = {0x00020386, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00020329-0000-0000-C000-000000000046}
constexpr GUID PS_PUBLIC_STRINGS = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The store's own property set {00020328-0000-0000-C000-000000000046}.
constexpr GUID PS_MAPI = {0x00020328, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
