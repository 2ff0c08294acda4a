// A property bag keeps one value per id in id order, and its copies (one
// block per call that sets values, one block per GetProps answer) carry
// every type whole.
#include <gtest/gtest.h>

#include "Platform/Com/ComPtr.h"
#include "Platform/Mapi/MapiAlloc.h"
#include "Platform/Mapi/MemoryMessage.h"
#include "Platform/Mapi/PropValueCopy.h"
#include "Platform/Mapi/PropertyBag.h"

#include <vector>

namespace {

// One value of each type that carries data of its own, with sizes that are
// not multiples of the block's alignment, and some fixed-size ones.
struct Values {
  char narrow[4] = "abc";
  WCHAR wide[6] = u"wide!";
  BYTE bytes[5] = {1, 2, 3, 4, 5};
  GUID guid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  short shorts[3] = {-1, 2, -3};
  int64_t longs[1] = {0x123456789ALL};
  LPSTR narrows[3] = {narrow, narrow + 1, narrow + 3};
  LPWSTR wides[2] = {wide, wide + 4};
  SBinary bins[3] = {{5, bytes}, {0, nullptr}, {1, bytes + 4}};
  std::vector<SPropValue> list;

  Values() {
    auto add = [this](ULONG type, ULONG id, auto set) {
      SPropValue v{};
      v.ulPropTag = PROP_TAG(type, id);
      set(v.Value);
      list.push_back(v);
    };
    add(PT_STRING8, 0x6001, [&](PropValueData& d) { d.lpszA = narrow; });
    add(PT_UNICODE, 0x6002, [&](PropValueData& d) { d.lpszW = wide; });
    add(PT_BINARY, 0x6003, [&](PropValueData& d) { d.bin = {5, bytes}; });
    add(PT_BINARY, 0x6004, [&](PropValueData& d) { d.bin = {0, nullptr}; });
    add(PT_CLSID, 0x6005, [&](PropValueData& d) { d.lpguid = &guid; });
    add(PT_MV_SHORT, 0x6006, [&](PropValueData& d) { d.MVi = {3, shorts}; });
    add(PT_MV_I8, 0x6007, [&](PropValueData& d) { d.MVli = {1, longs}; });
    add(PT_MV_STRING8, 0x6008, [&](PropValueData& d) { d.MVszA = {3, narrows}; });
    add(PT_MV_UNICODE, 0x6009, [&](PropValueData& d) { d.MVszW = {2, wides}; });
    add(PT_MV_BINARY, 0x600A, [&](PropValueData& d) { d.MVbin = {3, bins}; });
    add(PT_LONG, 0x600B, [&](PropValueData& d) { d.l = -7; });
    add(PT_SYSTIME, 0x600C, [&](PropValueData& d) { d.ft = {1, 2}; });
  }
};

TEST(PropertyBagTest, EveryTypeIsCopiedWholeIntoItsOwnBlock) {
  Values source;
  LPSPropValue copies = nullptr;
  ASSERT_EQ(S_OK, vq::mapi::CopyPropValues(static_cast<ULONG>(source.list.size()), source.list.data(), &copies));
  vq::mapi::PropertyBag bag;
  for (const SPropValue& v : source.list) ASSERT_EQ(S_OK, bag.Set(v));
  // Changed after the copies were taken: the copies keep what they had.
  Values original;
  source.narrow[0] = source.wide[0] = 'X';
  source.bytes[4] = source.shorts[0] = 0x55;
  source.guid.Data1 = 0;
  for (size_t i = 0; i < original.list.size(); ++i) {
    EXPECT_TRUE(vq::mapi::SamePropValue(original.list[i], copies[i])) << i;
    EXPECT_TRUE(vq::mapi::SamePropValue(original.list[i], *bag.Find(original.list[i].ulPropTag))) << i;
  }
  MAPIFreeBuffer(copies);

  // GetProps: asked tags in the asked order, a missing one as an error.
  std::vector<ULONG> asked = {original.list[9].ulPropTag, PROP_TAG(PT_LONG, 0x7FFF), original.list[0].ulPropTag,
                              original.list[4].ulPropTag};
  LPSPropTagArray tags = nullptr;
  ASSERT_EQ(S_OK, vq::mapi::NewTagArray(static_cast<ULONG>(asked.size()), asked.data(), &tags));
  ULONG count = 0;
  LPSPropValue got = nullptr;
  EXPECT_EQ(MAPI_W_ERRORS_RETURNED, bag.GetProps(tags, &count, &got));
  ASSERT_EQ(4u, count);
  EXPECT_TRUE(vq::mapi::SamePropValue(original.list[9], got[0]));
  EXPECT_EQ(PROP_TAG(PT_ERROR, 0x7FFF), got[1].ulPropTag);
  EXPECT_EQ(MAPI_E_NOT_FOUND, got[1].Value.err);
  EXPECT_TRUE(vq::mapi::SamePropValue(original.list[0], got[2]));
  EXPECT_TRUE(vq::mapi::SamePropValue(original.list[4], got[3]));
  MAPIFreeBuffer(got);
  MAPIFreeBuffer(tags);

  // Every value, in id order.
  ASSERT_EQ(S_OK, bag.GetProps(nullptr, &count, &got));
  ASSERT_EQ(original.list.size(), count);
  for (size_t i = 0; i < count; ++i) EXPECT_TRUE(vq::mapi::SamePropValue(original.list[i], got[i])) << i;
  MAPIFreeBuffer(got);
}

TEST(PropertyBagTest, OneValuePerIdInIdOrderWhateverTheOrderOfSetting) {
  vq::mapi::PropertyBag bag;
  auto set = [&bag](ULONG tag, LONG value) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = value;
    return bag.Set(v);
  };
  for (ULONG id : {0x30u, 0x10u, 0x50u, 0x20u, 0x40u})
    ASSERT_EQ(S_OK, set(PROP_TAG(PT_LONG, id), static_cast<LONG>(id)));
  // The same id again replaces the value, of whatever type.
  ASSERT_EQ(S_OK, set(PROP_TAG(PT_I2, 0x20), 2));
  ASSERT_EQ(S_OK, set(PROP_TAG(PT_LONG, 0x50), 5));
  EXPECT_TRUE(bag.Delete(PROP_TAG(PT_UNSPECIFIED, 0x40)));
  EXPECT_FALSE(bag.Delete(PROP_TAG(PT_LONG, 0x40)));
  EXPECT_EQ((std::vector<ULONG>{PROP_TAG(PT_LONG, 0x10), PROP_TAG(PT_I2, 0x20), PROP_TAG(PT_LONG, 0x30),
                                PROP_TAG(PT_LONG, 0x50)}),
            bag.Tags());
  EXPECT_EQ(nullptr, bag.Find(PROP_TAG(PT_LONG, 0x20)));  // types are not converted
  ASSERT_NE(nullptr, bag.Find(PROP_TAG(PT_UNSPECIFIED, 0x20)));
  EXPECT_EQ(5, bag.Find(PROP_TAG(PT_LONG, 0x50))->Value.l);
  EXPECT_EQ(nullptr, bag.Find(PROP_TAG(PT_LONG, 0x05)));
  EXPECT_EQ(nullptr, bag.Find(PROP_TAG(PT_LONG, 0x60)));

  const vq::mapi::PropertyBag copy = bag;
  bag.Clear();
  EXPECT_EQ(4u, copy.Count());
  EXPECT_EQ(0x30, copy.Find(PROP_TAG(PT_LONG, 0x30))->Value.l);
}

// Values set in one call share a block: each stays readable whatever
// happens to the others (replaced, deleted, set again from the bag itself),
// a later value of an id in the call wins, and a value that cannot be set
// ends the call with those before it set.
TEST(PropertyBagTest, ValuesSetTogetherLiveOnWhateverHappensToTheirNeighbours) {
  const Values original;
  Values source;
  std::vector<SPropValue> call = source.list;
  SPropValue again = source.list[0];
  again.Value.lpszA = source.narrows[1];  // "bc" for id 0x6001, after its "abc"
  call.push_back(again);
  vq::mapi::PropertyBag bag;
  ASSERT_EQ(S_OK, bag.SetMany(static_cast<ULONG>(call.size()), call.data()));
  source.narrow[1] = 'X';  // the bag holds copies
  ASSERT_EQ(original.list.size(), bag.Count());
  EXPECT_STREQ("bc", bag.Find(original.list[0].ulPropTag)->Value.lpszA);

  struct Step {
    const char* what;
    size_t index;  // into original.list
    bool remove;   // else set again from the bag's own value
  } steps[] = {
      {"the unicode text set again from itself", 1, false},   {"a binary removed", 2, true},
      {"the array of texts set again from itself", 7, false}, {"the array of binaries removed", 9, true},
      {"the first value set again from itself", 0, false},
  };
  for (const Step& step : steps) {
    const ULONG tag = original.list[step.index].ulPropTag;
    if (step.remove)
      EXPECT_TRUE(bag.Delete(tag)) << step.what;
    else
      ASSERT_EQ(S_OK, bag.Set(*bag.Find(tag))) << step.what;
    for (size_t i = 1; i < original.list.size(); ++i) {
      const SPropValue* held = bag.Find(original.list[i].ulPropTag);
      if (held != nullptr) {
        EXPECT_TRUE(vq::mapi::SamePropValue(original.list[i], *held)) << step.what << " " << i;
      }
    }
  }
  const vq::mapi::PropertyBag copy = bag;
  bag.Clear();
  EXPECT_EQ(original.list.size() - 2, copy.Count());
  EXPECT_STREQ("bc", copy.Find(original.list[0].ulPropTag)->Value.lpszA);

  std::vector<SPropValue> broken(original.list.begin(), original.list.begin() + 3);
  broken[1].ulPropTag = PROP_TAG(PT_ERROR, 0x6002);
  vq::mapi::PropertyBag partial;
  EXPECT_EQ(MAPI_E_INVALID_TYPE, partial.SetMany(static_cast<ULONG>(broken.size()), broken.data()));
  EXPECT_EQ((std::vector<ULONG>{original.list[0].ulPropTag}), partial.Tags());
}

// A message of this layer that is not one of its plain kinds: its values
// are read through GetPropList and GetProps.
class WrappedMessage final : public vq::mapi::MemoryMessage {};

// Copies between this layer's messages read the source's values in place;
// what arrives is what the copy through GetProps gives: the same values,
// the same exclusions, missing included tags left out, and named
// properties renumbered for the destination.
TEST(PropertyBagTest, CopiesReadInPlaceGiveWhatGetPropsGives) {
  auto plain = vq::com::ComPtr<vq::mapi::MemoryMessage>::Adopt(new vq::mapi::MemoryMessage());
  auto wrapped = vq::com::ComPtr<vq::mapi::MemoryMessage>::Adopt(new WrappedMessage());
  Values source;
  GUID set = {0xA1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  MAPINAMEID name{&set, MNID_ID, {}};
  name.Kind.lID = 0x42;
  LPMAPINAMEID names[] = {&name};
  for (vq::mapi::MemoryMessage* m : {plain.Get(), wrapped.Get()}) {
    // A destination name map that already holds another name: the named
    // id differs between source and destination.
    LPSPropTagArray ids = nullptr;
    ASSERT_EQ(S_OK, m->GetIDsFromNames(1, names, MAPI_CREATE, &ids));
    SPropValue named{};
    named.ulPropTag = PROP_TAG(PT_LONG, PROP_ID(ids->aulPropTag[0]));
    named.Value.l = 99;
    MAPIFreeBuffer(ids);
    ASSERT_EQ(S_OK, m->SetProps(1, &named, nullptr));
    ASSERT_EQ(S_OK, m->SetProps(static_cast<ULONG>(source.list.size()), source.list.data(), nullptr));
  }
  SizedSPropTagArray(2, excluded) = {2, {source.list[1].ulPropTag, PROP_TAG(PT_UNSPECIFIED, 0x600B)}};
  SizedSPropTagArray(3, included) = {
      3, {source.list[0].ulPropTag, PROP_TAG(PT_LONG, 0x7FFF), PROP_TAG(PT_UNSPECIFIED, 0x6003)}};
  for (const SPropTagArray* include :
       {static_cast<const SPropTagArray*>(nullptr), reinterpret_cast<const SPropTagArray*>(&included)}) {
    std::vector<vq::com::ComPtr<vq::mapi::MemoryMessage>> copies;
    for (vq::mapi::MemoryMessage* from : {plain.Get(), wrapped.Get()}) {
      auto to = vq::com::ComPtr<vq::mapi::MemoryMessage>::Adopt(new vq::mapi::MemoryMessage());
      GUID otherSet = {0xB2, 0, 0, {}};
      MAPINAMEID otherName{&otherSet, MNID_ID, {}};
      LPMAPINAMEID otherNames[] = {&otherName};
      LPSPropTagArray ids = nullptr;
      ASSERT_EQ(S_OK, to->GetIDsFromNames(1, otherNames, MAPI_CREATE, &ids));
      MAPIFreeBuffer(ids);
      ASSERT_EQ(S_OK,
                vq::mapi::CopyProperties(from, to.Get(), reinterpret_cast<const SPropTagArray*>(&excluded), include));
      copies.push_back(to);
    }
    const vq::mapi::PropertyBag& inPlace = copies[0]->Props();
    const vq::mapi::PropertyBag& throughGetProps = copies[1]->Props();
    ASSERT_EQ(throughGetProps.Tags(), inPlace.Tags());
    for (ULONG tag : inPlace.Tags())
      EXPECT_TRUE(vq::mapi::SamePropValue(*throughGetProps.Find(tag), *inPlace.Find(tag))) << std::hex << tag;
    EXPECT_EQ(nullptr, inPlace.Find(source.list[1].ulPropTag));
    EXPECT_EQ(nullptr, inPlace.Find(PROP_TAG(PT_LONG, 0x7FFF)));
    if (include == nullptr) {
      EXPECT_EQ(source.list.size() - 2 + 1, inPlace.Count());
      ASSERT_NE(nullptr, inPlace.Find(PROP_TAG(PT_LONG, 0x8001)));  // the named one, after the destination's own
      EXPECT_EQ(99, inPlace.Find(PROP_TAG(PT_LONG, 0x8001))->Value.l);
    } else {
      EXPECT_EQ(2u, inPlace.Count());
    }
  }
}

// Recipients copied from this layer's own message, read in place, arrive
// as through its recipient table; a message copied onto itself keeps them.
TEST(PropertyBagTest, RecipientsReadInPlaceGiveWhatTheTableGives) {
  auto plain = vq::com::ComPtr<vq::mapi::MemoryMessage>::Adopt(new vq::mapi::MemoryMessage());
  auto wrapped = vq::com::ComPtr<vq::mapi::MemoryMessage>::Adopt(new WrappedMessage());
  Values source;
  for (vq::mapi::MemoryMessage* m : {plain.Get(), wrapped.Get()}) {
    for (size_t r = 0; r < 3; ++r) {
      vq::mapi::PropertyBag row;
      for (size_t i = r; i < source.list.size(); i += 2) ASSERT_EQ(S_OK, row.Set(source.list[i]));
      m->AddRecipient(std::move(row));
    }
  }
  auto fromPlain = vq::com::ComPtr<vq::mapi::MemoryMessage>::Adopt(new vq::mapi::MemoryMessage());
  auto fromWrapped = vq::com::ComPtr<vq::mapi::MemoryMessage>::Adopt(new vq::mapi::MemoryMessage());
  ASSERT_EQ(S_OK, vq::mapi::CopyMessage(plain.Get(), fromPlain.Get(), nullptr));
  ASSERT_EQ(S_OK, vq::mapi::CopyMessage(wrapped.Get(), fromWrapped.Get(), nullptr));
  ASSERT_EQ(S_OK, vq::mapi::CopyMessage(plain.Get(), plain.Get(), nullptr));
  ASSERT_EQ(3u, fromWrapped->Recipients().size());
  for (vq::mapi::MemoryMessage* m : {fromPlain.Get(), plain.Get()}) {
    ASSERT_EQ(3u, m->Recipients().size());
    for (size_t r = 0; r < 3; ++r) {
      const vq::mapi::PropertyBag& got = m->Recipients()[r];
      const vq::mapi::PropertyBag& expected = fromWrapped->Recipients()[r];
      ASSERT_EQ(expected.Tags(), got.Tags()) << r;
      for (ULONG tag : got.Tags()) EXPECT_TRUE(vq::mapi::SamePropValue(*expected.Find(tag), *got.Find(tag))) << r;
    }
  }
}

// Attachments copied from this layer's own message, listed from the
// message itself, arrive as through its attachment table: the same ones in
// the same order, by the number they carry, embedded messages included.
TEST(PropertyBagTest, AttachmentsListedInPlaceGiveWhatTheTableGives) {
  auto plain = vq::com::ComPtr<vq::mapi::MemoryMessage>::Adopt(new vq::mapi::MemoryMessage());
  auto wrapped = vq::com::ComPtr<vq::mapi::MemoryMessage>::Adopt(new WrappedMessage());
  Values source;
  for (vq::mapi::MemoryMessage* m : {plain.Get(), wrapped.Get()}) {
    for (size_t a = 0; a < 4; ++a) {
      vq::mapi::MemoryAttach* attach = m->AddAttachment();
      for (size_t i = a; i < source.list.size(); i += 3) ASSERT_EQ(S_OK, attach->Props().Set(source.list[i]));
      if (a == 1) {
        vq::com::ComPtr<IUnknown> inner;
        ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE, inner.Out()));
        ASSERT_EQ(S_OK, attach->Embedded()->Props().Set(source.list[5]));
      }
    }
    // One renumbered, one without a number: the table lists the numbers the
    // attachments carry.
    SPropValue renumbered{};
    renumbered.ulPropTag = PR_ATTACH_NUM;
    renumbered.Value.ul = 0;
    ASSERT_EQ(S_OK, m->Attachments().at(3)->Props().Set(renumbered));
    ASSERT_TRUE(m->Attachments().at(2)->Props().Delete(PR_ATTACH_NUM));
  }
  std::vector<vq::com::ComPtr<vq::mapi::MemoryMessage>> copies;
  for (vq::mapi::MemoryMessage* from : {plain.Get(), wrapped.Get()}) {
    copies.push_back(vq::com::ComPtr<vq::mapi::MemoryMessage>::Adopt(new vq::mapi::MemoryMessage()));
    ASSERT_EQ(S_OK, vq::mapi::CopyMessage(from, copies.back().Get(), nullptr));
  }
  const auto& got = copies[0]->Attachments();
  const auto& expected = copies[1]->Attachments();
  ASSERT_EQ(3u, expected.size());
  ASSERT_EQ(expected.size(), got.size());
  for (auto g = got.begin(), e = expected.begin(); e != expected.end(); ++g, ++e) {
    ASSERT_EQ(e->second->Props().Tags(), g->second->Props().Tags());
    for (ULONG tag : g->second->Props().Tags())
      EXPECT_TRUE(vq::mapi::SamePropValue(*e->second->Props().Find(tag), *g->second->Props().Find(tag)));
    ASSERT_EQ(e->second->Embedded() != nullptr, g->second->Embedded() != nullptr);
    if (e->second->Embedded() != nullptr) {
      EXPECT_EQ(e->second->Embedded()->Props().Tags(), g->second->Embedded()->Props().Tags());
    }
  }
}

}  // namespace
