// A public folder database of the server tree.
#pragma once

#include <string>

#include "ExchangeBackup/ExchangeAdmin/CCDOExStoreDBProc.h"

namespace CDOEXProc {

typedef CCDOExStoreDBProc<IPublicStoreDB, &CLSID_PublicStoreDB, &IID_IPublicStoreDB, CDOEXData::CDOExPDBData>
    CCDOExPDBBase;

class CCDOExPDBProc : public CCDOExPDBBase {
 public:
  explicit CCDOExPDBProc(CCDOExStoreGroup* group);
  CCDOExPDBProc(CCDOExStoreGroup* group, IPowerShellRunner* runner);
  CCDOExPDBProc(CCDOExManager* manager, IPowerShellRunner* runner);
  ~CCDOExPDBProc() override;

  bool Open() override;
  bool Delete() override;
  bool CreateInStoreGroup(BSTR url, const std::u16string& name, const std::u16string& folderTree);
  bool LoadPublicDB(const std::u16string& identityOrUrl, CTemp sink, bool loadProperties);
  CDOEXData::WideStream& ReadFrom(CDOEXData::WideStream& stream);

  std::u16string folderTree;
};

// The name of a tree from its distinguished name: after the first "CN=" (or
// the text less its first two characters), up to the first ','.
std::u16string TreeNameOfPath(const std::u16string& path);

}  // namespace CDOEXProc
