// The text form of the server-tree records: exact units of each record kind
// and property set, round trips of awkward names, and broken texts that must
// fail cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ExchangeBackup/ExchangeAdmin/CDOExData.h"
#include "ExchangeBackup/ExchangeAdmin/CDOExPropertySet.h"
#include "ExchangeBackup/ExchangeAdmin/QuoteForCommand.h"
#include "Platform/Com/SafeArray.h"

using namespace CDOEXData;
using vq::com::ComVariant;

namespace {

// The units a record saves as.
template <class Record>
std::u16string Saved(const Record& record) {
  // The buffer comes from the record and belongs to the caller, so it is copied into a string and
  // then freed with delete[]. The length is reported in bytes, two per unit. The checks are EXPECT
  // because ASSERT needs a function returning void.
  WCHAR* buffer = nullptr;
  unsigned int bytes = 0;
  EXPECT_TRUE(record.SaveToBuffer(&buffer, &bytes));
  std::u16string units(buffer, bytes / 2);
  EXPECT_EQ(bytes % 2, 0u);
  delete[] buffer;
  return units;
}

// Passes the length in bytes, as the loader expects. extraBytes lengthens only the reported size,
// not the data; a value of 1 still stays inside the string's storage, because a terminating unit
// follows its text.
template <class Record>
bool Load(Record* record, const std::u16string& units, unsigned int extraBytes = 0) {
  return record->LoadFromBuffer(units.data(), static_cast<unsigned int>(units.size() * 2) + extraBytes);
}

// Builds text from single units, zeros included. A plain literal without a length would stop at
// its first zero when turned into a string.
std::u16string U(std::initializer_list<char16_t> units) { return std::u16string(units); }

}  // namespace

TEST(RecordTextTest, GoldenUnitsOfEachRecordKind) {
  CDOExBasicData group;
  group.name = u"First Storage Group";  // 19 characters
  WCHAR* buffer = nullptr;
  unsigned int bytes = 0;
  ASSERT_TRUE(group.SaveToBuffer(&buffer, &bytes));
  EXPECT_EQ(bytes, 40u);
  delete[] buffer;
  EXPECT_EQ(Saved(group), std::u16string(u"First Storage Group") + u'\0');

  CDOExBasicStoreDBData database;
  database.name = u"DB'1";
  database.associatedStore = u"SG\\Pub";
  ComVariant::Text(u"a1").Detach(&database.identity);
  EXPECT_EQ(Saved(database), std::u16string(u"DB'1\0SG\\Pub\0\x0008"
                                            u"a1\0",
                                            16));

  CDOExchangeProperty server;
  server.name = u"EX.lab";
  server.value = u"Version 8.3";
  EXPECT_EQ(Saved(server), std::u16string(u"EX.lab\0Version 8.3\0", 19));

  CDOPersonBaseData person;
  person.extraText1 = u"1";
  person.extraText2 = u"2";
  person.principalName = u"p";
  person.alias = u"a";
  person.accountName = u"c";
  person.relativeIdentity = u"Users/Ann";
  ComVariant::Text(u"g").Detach(&person.mailboxIdentity);
  // The relative identity comes first.
  EXPECT_EQ(Saved(person), std::u16string(u"Users/Ann\0"
                                          u"1\0"
                                          u"2\0p\0a\0c\0\x0008g\0",
                                          23));
}

TEST(RecordTextTest, GoldenUnitsOfPropertySets) {
  CDOExSGData empty;
  // An empty set is just its count as decimal text, so two units.
  EXPECT_EQ(Saved(empty), std::u16string(u"0\0", 2));

  CDOExPFTData tree;
  tree.count = 2;
  tree.entries[0].loaded = 1;
  ComVariant::Int32(0x00020001).Detach(&tree.entries[0].value);
  tree.entries[1].loaded = 1;
  ComVariant::Bool(true).Detach(&tree.entries[1].value);
  // The count comes first as text. Each entry then holds its name, the loaded flag and one more
  // number as zero-ended texts, then a raw type unit and the raw value. The names are not assigned
  // above; the set itself supplies them by position.
  std::u16string expected = u"2";
  expected += U({0});
  expected += u"whenCreated";
  // A 32-bit value takes two units, low half first: 0x00020001 becomes 0x0001, 0x0002. No zero
  // follows it, so the next name starts at once.
  expected += U({0, u'1', 0, u'0', 0, VT_I4, 0x0001, 0x0002});
  expected += u"whenChanged";
  // A boolean is one unit; VARIANT_TRUE is -1, hence 0xFFFF.
  expected += U({0, u'1', 0, u'0', 0, VT_BOOL, 0xFFFF});
  EXPECT_EQ(Saved(tree), expected);

  CDOExPFTData back;
  ASSERT_TRUE(Load(&back, expected));
  EXPECT_EQ(back.count, 2);
  EXPECT_EQ(back.entries[0].value.lVal, 0x00020001);
  EXPECT_EQ(back.entries[1].value.boolVal, VARIANT_TRUE);
  EXPECT_EQ(back.entries[1].name, u"whenChanged");
}

TEST(RecordTextTest, VariantFormsTable) {
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
  struct Case {
    const char* what;
    ComVariant value;
    size_t units;      // units written for the value, type included
    VARTYPE readType;  // the type read back
  };
  ComVariant date;
  date.vt = VT_DATE;
  date.date = 45000.25;
  ComVariant i2;
  i2.vt = VT_I2;
  i2.iVal = 7;
  ComVariant r8;
  r8.vt = VT_R8;
  r8.dblVal = 1.5;
  // The first unit is always the type. A byte array adds its length as zero-ended text and then
  // one unit per full pair of bytes: 16 bytes give 1 + 3 + 8, 5 bytes give 1 + 2 + 2. A date adds
  // the four units of its 8-byte double.
  Case cases[] = {
      {"16 bytes", ComVariant::Bytes(bytes, 16), 1 + 3 + 8, VT_ARRAY | VT_UI1},
      {"5 bytes", ComVariant::Bytes(bytes, 5), 1 + 2 + 2, VT_ARRAY | VT_UI1},
      {"date", std::move(date), 5, VT_DATE},
      {"I2 carries only its type", std::move(i2), 1, VT_I2},
      {"R8 carries only its type", std::move(r8), 1, VT_R8},
      {"text with NUL-free U+00FF", ComVariant::Text(u"x\u00FFy"), 1 + 4, VT_BSTR},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    WideStream out;
    WriteStreamVariant(out, c.value);
    EXPECT_EQ(out.Text().size(), c.units);
    WideStream in(out.Text());
    ComVariant back;
    ReadStreamVariant(in, back.Out());
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(back.vt, c.readType);
    if (c.readType == (VT_ARRAY | VT_UI1)) {
      std::string read;
      ASSERT_TRUE(vq::com::VariantBytes(back, &read));
      // The length survives even when the last byte does not: for 5 bytes the array read back
      // still has 5 elements, but only the first 4 can be compared, which is what masking off the
      // lowest bit gives.
      size_t n = c.value.parray->rgsabound[0].cElements;
      ASSERT_EQ(read.size(), n);
      EXPECT_EQ(std::memcmp(read.data(), bytes, n & ~size_t(1)), 0);
      if (n % 2) {
        EXPECT_EQ(read.back(), '\0');  // the odd last byte is not carried
      }
    } else if (c.readType == VT_DATE) {
      EXPECT_EQ(back.date, 45000.25);
    } else if (c.readType == VT_BSTR) {
      EXPECT_EQ(vq::com::VariantText(back), u"x\u00FFy");
    } else {
      EXPECT_EQ(back.llVal, 0);  // value part left as the reader found it
    }
  }
}

TEST(RecordTextTest, AwkwardNamesRoundTrip) {
  const std::u16string names[] = {
      u"O'Brien’s \"DB\"", u"ÿ\u00FF end", u"Olga Østergaard", u"日本語のデータベース", u"", u"\u00FF"};
  for (const std::u16string& name : names) {
    CDOExBasicStoreDBData record;
    record.name = name;
    record.associatedStore = name + u"\\store";
    ComVariant::Text(name).Detach(&record.identity);
    CDOExBasicStoreDBData back;
    ASSERT_TRUE(Load(&back, Saved(record)));
    EXPECT_EQ(back.name, name);
    EXPECT_EQ(back.associatedStore, name + u"\\store");
    EXPECT_EQ(vq::com::VariantText(back.identity), name);

    CDOPersonBaseData person;
    person.alias = name;
    person.relativeIdentity = u"Users/" + name;
    CDOPersonBaseData personBack;
    ASSERT_TRUE(Load(&personBack, Saved(person)));
    EXPECT_EQ(personBack.alias, name);
    EXPECT_EQ(personBack.relativeIdentity, u"Users/" + name);
  }
}

TEST(RecordTextTest, ShortAndOddBuffers) {
  CDOExBasicData empty;
  // No data at all is a valid, empty record rather than an error.
  EXPECT_TRUE(empty.LoadFromBuffer(nullptr, 0));
  EXPECT_EQ(empty.name, u"");

  // A database record that ends after its two texts keeps its identity.
  CDOExBasicStoreDBData database;
  ComVariant::Text(u"kept").Detach(&database.identity);
  ASSERT_TRUE(Load(&database, std::u16string(u"N\0S\0", 4)));
  EXPECT_EQ(database.name, u"N");
  EXPECT_EQ(vq::com::VariantText(database.identity), u"kept");

  // An odd last byte is not part of the text.
  CDOExBasicData odd;
  // Reports 7 bytes, which hold 3 whole units; the seventh is the first byte of the string's own
  // terminator.
  ASSERT_TRUE(Load(&odd, std::u16string(u"AB\0", 3), 1));
  EXPECT_EQ(odd.name, u"AB");
}

TEST(RecordTextTest, PropertySetCountsAndBrokenTexts) {
  CDOExMDBData full;
  // 17 is the largest count this set accepts, so the loop fills entries 0 to 16 and the load below
  // tests the upper limit itself.
  full.count = 17;
  for (int i = 0; i < 17; ++i) {
    full.entries[i].loaded = 1;
    ComVariant::Int32(i).Detach(&full.entries[i].value);
  }
  std::u16string text = Saved(full);
  CDOExMDBData back;
  ASSERT_TRUE(Load(&back, text));
  EXPECT_EQ(back.count, 17);
  EXPECT_EQ(back.entries[16].value.lVal, 16);

  // A count above the capacity (or negative) is refused and leaves the set
  // empty, so it cannot be written back half filled.
  for (const char16_t* count : {u"18", u"-1", u"99999999999"}) {
    CDOExMDBData refused;
    // Replaces only the leading "17" and keeps everything from its terminator on, so the entries
    // stay well formed and the count alone causes the refusal. The last of the three counts does
    // not fit in 32 bits.
    std::u16string broken = count + text.substr(text.find(u'\0'));
    EXPECT_FALSE(Load(&refused, broken));
    EXPECT_EQ(refused.count, 0);
    EXPECT_EQ(Saved(refused), std::u16string(u"0\0", 2));
  }
  // Cut in the middle of its entries: refused, and empty again.
  CDOExMDBData cut;
  EXPECT_FALSE(Load(&cut, text.substr(0, text.size() / 2)));
  EXPECT_EQ(cut.count, 0);
  // The entries must be cleared along with the count, or values read before the cut would linger
  // in the set.
  EXPECT_EQ(cut.entries[0].value.vt, VT_EMPTY);

  // A byte array that announces more bytes than the text holds.
  CDOExPFTData liar;
  std::u16string lying = u"1";
  lying += U({0});
  lying += u"whenCreated";
  lying += U({0, u'1', 0, u'0', 0, VT_ARRAY | VT_UI1});
  // Only one unit, two bytes, follows this length, so the reader has to compare the announced size
  // with what remains before it relies on it.
  lying += u"2000000000";
  lying += U({0, 0x4141});
  EXPECT_FALSE(Load(&liar, lying));
  EXPECT_EQ(liar.count, 0);

  // A number that does not parse fails the record.
  CDOPersonBaseData person;
  // The six texts use up all 12 units and leave nothing for the identity. A person record requires
  // it, unlike the database record, which loads without one.
  EXPECT_FALSE(Load(&person, std::u16string(u"a\0b\0c\0d\0e\0f\0", 12)));  // no identity type
}

TEST(QuoteForCommandTest, DoublesEveryQuoteTheShellEndsAnArgumentWith) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"", u""},          {u"Plain Name", u"Plain Name"}, {u"O'Brien", u"O''Brien"},      {u"''", u"''''"},
      {u"it’s", u"it’’s"}, {u"‘q’ ‚r‛", u"‘‘q’’ ‚‚r‛‛"},   {u"say \"hi\"", u"say \"hi\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteForCommand(c.in), c.out);
}

// Most loads here may succeed or fail; the point is that each returns without reading outside its
// text. The one fixed rule is that a refused property set ends up empty.
TEST(RecordTextTest, EveryCutAndEveryChangedUnitIsReadSafely) {
  // A property set with every kind of value, and a person record.
  CDOExMDBData set;
  set.count = 5;
  for (int i = 0; i < 5; ++i) set.entries[i].loaded = 1;
  ComVariant::Int32(-5).Detach(&set.entries[0].value);
  ComVariant::Bool(false).Detach(&set.entries[1].value);
  ComVariant::Text(u"t\u00FF").Detach(&set.entries[2].value);
  uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
  ComVariant::Bytes(bytes, 7).Detach(&set.entries[3].value);
  set.entries[4].value.vt = VT_DATE;
  set.entries[4].value.date = 2.5;
  CDOPersonBaseData person;
  person.alias = u"a";
  ComVariant::Bytes(bytes, 7).Detach(&person.mailboxIdentity);
  const std::u16string texts[] = {Saved(set), Saved(person)};
  // Each unit can upset a different part: 0 ends a text early, 9 raises a count or length, the
  // minus makes a number negative or unreadable, 0x2011 (VT_ARRAY | VT_UI1) and 0x0008 (VT_BSTR)
  // pass as other types.
  const char16_t replacements[] = {0, u'9', u'-', 0x2011, 0x0008, 0xFFFF};
  for (const std::u16string& text : texts) {
    // The bound is inclusive, so both the empty and the whole text are tried. Each text is also
    // read as the other record kind.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      std::u16string shorter = text.substr(0, cut);
      CDOExMDBData a;
      Load(&a, shorter);
      CDOPersonBaseData b;
      Load(&b, shorter);
    }
    for (size_t at = 0; at < text.size(); ++at) {
      for (char16_t unit : replacements) {
        std::u16string changed = text;
        changed[at] = unit;
        CDOExMDBData a;
        // For example, turning the leading 5 into 9 gives a count within capacity but with only
        // five entries behind it, so the load runs out of text and must reset the count.
        if (!Load(&a, changed)) {
          EXPECT_EQ(a.count, 0);
        }
        CDOPersonBaseData b;
        Load(&b, changed);
        CDOExBasicStoreDBData c;
        Load(&c, changed);
      }
    }
  }
}
