// Class and interface ids of the management objects.
#include "Platform/Admin/AdoFields.h"
#include "Platform/Admin/CdoexmApi.h"
#include "Platform/Admin/CdoexmStandIn.h"
#include "Platform/Admin/PowerShellRunnerApi.h"
#include "Platform/Admin/ShellRunner.h"
#include "Platform/Admin/WmiStandIn.h"

#define VQ_CDOEXM_GUID(n)                                                                 \
  {                                                                                       \
    0x25150f00u + (n), 0x5734, 0x11d2, { 0xa5, 0x93, 0x00, 0xc0, 0x4f, 0x99, 0x0d, 0x8a } \
  }

const CLSID CLSID_FolderTree = VQ_CDOEXM_GUID(0x23);
const CLSID CLSID_PublicStoreDB = VQ_CDOEXM_GUID(0x24);
const CLSID CLSID_MailboxStoreDB = VQ_CDOEXM_GUID(0x25);
const CLSID CLSID_StorageGroup = VQ_CDOEXM_GUID(0x26);
const CLSID CLSID_ExchangeServer = VQ_CDOEXM_GUID(0x27);
const IID IID_IMailboxStore = VQ_CDOEXM_GUID(0x41);
const IID IID_IFolderTree = VQ_CDOEXM_GUID(0x43);
const IID IID_IPublicStoreDB = VQ_CDOEXM_GUID(0x44);
const IID IID_IMailboxStoreDB = VQ_CDOEXM_GUID(0x45);
const IID IID_IStorageGroup = VQ_CDOEXM_GUID(0x46);
const IID IID_IExchangeServer = VQ_CDOEXM_GUID(0x47);

const CLSID CLSID_Person = {0xcd000107, 0x8b95, 0x11d1, {0x82, 0xdb, 0x00, 0xc0, 0x4f, 0xb1, 0x62, 0x5d}};

// Interface ids that the code above the platform names only through these
// constants: this layer's own numbers.
#define VQ_OWN_IID(n)                                                                     \
  {                                                                                       \
    0x7e3a9c40u + (n), 0x1d2b, 0x4c3e, { 0x8f, 0x51, 0x6a, 0x0b, 0x92, 0x3c, 0x44, 0x10 } \
  }
const IID IID_IPerson = VQ_OWN_IID(1);
const IID IID_IDataSource = VQ_OWN_IID(2);

#define VQ_ADO_GUID(n)                                                      \
  {                                                                         \
    (n), 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xaa, 0x00, 0x6d, 0x2e, 0xa4 } \
  }
const CLSID CLSID_Connection = VQ_ADO_GUID(0x00000514);
const CLSID CLSID_Command = VQ_ADO_GUID(0x00000507);
const IID IID_Connection = VQ_OWN_IID(3);
const IID IID_Command = VQ_OWN_IID(4);
const IID IID_Recordset = VQ_OWN_IID(5);
const IID IID_Errors = VQ_OWN_IID(6);
const IID IID_IADs = VQ_OWN_IID(7);
const IID IID_Field = VQ_OWN_IID(8);
const IID IID_Fields = VQ_OWN_IID(9);

// The runner is this product's own server.
const CLSID CLSID_PowerShellRunner = {0x6b1f0a52, 0x3c4d, 0x4e8f, {0x9a, 0x10, 0x51, 0x7e, 0x2d, 0x44, 0x90, 0x01}};
const IID IID_IPowerShellRunner = {0x6b1f0a52, 0x3c4d, 0x4e8f, {0x9a, 0x10, 0x51, 0x7e, 0x2d, 0x44, 0x90, 0x02}};
const IID IID_IPowerShellOutputPager = {0x6b1f0a52, 0x3c4d, 0x4e8f, {0x9a, 0x10, 0x51, 0x7e, 0x2d, 0x44, 0x90, 0x03}};

namespace {

// Whatever refers to one of these ids links this file, and with it the
// registration of the lab's stand-in classes.
struct StandInClasses {
  StandInClasses() {
    vq::admin::RegisterShellRunner();
    vq::admin::RegisterWmiLocator();
    vq::admin::RegisterCdoexmClasses();
  }
} g_standInClasses;

}  // namespace
