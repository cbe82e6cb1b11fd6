/*
 * Pins down the component framework the rest of the code builds on: interface conversion, object
 * identity, reference counting, one-based lists and strings. A small component with two
 * interfaces, Square, stands at the centre; smart pointers ask it for an interface by id, and it
 * either answers, lacks the interface or refuses it. Most ownership checks compare its reference
 * count before and after pointers or lists leave scope.
 */
#include <gtest/gtest.h>

#include "KELFeaTestFixture.h"
#include "ZUMComponent.h"
#include "ZUMList.h"
#include "ZUMString.h"

namespace {
// Two small interfaces and a component that implements both, for exercising the framework.
const IID IID_TestIShape{"TestIShape"};
const IID IID_TestIColor{"TestIColor"};
const IID IID_TestIAbsent{"TestIAbsent"};

class TestIShape : public ZUMBaseUnknown {
 public:
  // Returns a reference to the one id object. Square compares ids by address, so a copy with the
  // same text would not be recognised.
  static const IID& ClassIID() { return IID_TestIShape; }
  virtual int Corners() = 0;
};
class TestIColor : public ZUMBaseUnknown {
 public:
  static const IID& ClassIID() { return IID_TestIColor; }
  virtual int Red() = 0;
};
// Square does not implement this interface, so a conversion to it has to end in null.
class TestIAbsent : public ZUMBaseUnknown {
 public:
  static const IID& ClassIID() { return IID_TestIAbsent; }
};
using TestIShape_var = ZUMSmartPtr<TestIShape>;
using TestIColor_var = ZUMSmartPtr<TestIColor>;
using TestIAbsent_var = ZUMSmartPtr<TestIAbsent>;

class Square : public ZUMComponentCore, public TestIShape, public TestIColor {
 public:
  ZUM_COMPONENT_METHODS
  int Corners() override { return 4; }
  int Red() override { return 200; }
  bool refuseColor = false;

 protected:
  void* Cast(const IID& iid) override {
    // Both interfaces derive from ZUMBaseUnknown, so Square contains more than one such base and a
    // direct cast would be ambiguous. Going through TestIShape every time gives one fixed address,
    // which can serve as the object's identity.
    if (&iid == &IID_ZUMBaseUnknown)
      return static_cast<ZUMBaseUnknown*>(static_cast<TestIShape*>(this));
    return ZUMCastTo<TestIShape, TestIColor>(this, iid);
  }
  // Only the colour interface can be refused, and only while the flag is set; Square still
  // implements it, so this differs from an interface it lacks.
  bool Refuses(const IID& iid) const override { return refuseColor && &iid == &IID_TestIColor; }
};

class FrameworkTest : public KELFeaTest {};

TEST_F(FrameworkTest, ConversionAsksTheObjectAndYieldsNullWithoutRaising) {
  TestIShape_var shape = ZUMCreate<TestIShape, Square>();
  // The two interfaces are unrelated C++ types, so this works only by asking the object at run
  // time.
  TestIColor_var color(shape);
  ASSERT_TRUE(color != NULL_var);
  EXPECT_EQ(color->Red(), 200);

  TestIAbsent_var absent(shape);
  EXPECT_TRUE(absent == NULL_var);
  EXPECT_TRUE(!absent);

  TestIShape_var none;
  TestIColor_var fromNull(none);
  EXPECT_TRUE(fromNull == NULL_var);
  ZUMBaseUnknown* raw = nullptr;
  TestIColor_var fromRawNull(raw);
  EXPECT_TRUE(!fromRawNull);
}

TEST_F(FrameworkTest, RefusedInterfaceConvertsToNull) {
  TestIShape_var shape = ZUMCreate<TestIShape, Square>();
  // Must be set before the conversion below, since that is when the object is asked.
  static_cast<Square*>(shape.get())->refuseColor = true;
  TestIColor_var color(shape);
  EXPECT_TRUE(!color);
  ZUMBaseUnknown_var unk(shape);  // identity is never refused
  EXPECT_TRUE(unk != NULL_var);
}

TEST_F(FrameworkTest, EqualityComparesIdentityAcrossInterfaces) {
  TestIShape_var a = ZUMCreate<TestIShape, Square>();
  TestIShape_var b = ZUMCreate<TestIShape, Square>();
  TestIColor_var aColor(a);
  // Reached through the colour interface, yet it must equal the shape pointer: equality depends on
  // the object's identity, not on the interface address held.
  ZUMBaseUnknown_var aUnk(aColor);
  EXPECT_TRUE(a == aColor);
  EXPECT_TRUE(aUnk == a);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
  TestIShape_var null1;
  TestIColor_var null2;
  EXPECT_TRUE(null1 == null2);
  EXPECT_FALSE(null1 == a);
}

TEST_F(FrameworkTest, ReferencesAreCountedAndReleasedOnEveryPath) {
  // The live count covers the whole process, so it is compared with its starting value rather than
  // with zero.
  const int64_t before = ZUMLiveComponents();
  {
    TestIShape_var shape = ZUMCreate<TestIShape, Square>();
    EXPECT_EQ(ZUMLiveComponents(), before + 1);
    TestIShape_var copy = shape;
    // The copy raised the count to 2; moving hands that reference over and empties the source, so
    // the count stays 2.
    TestIShape_var moved = std::move(copy);
    EXPECT_TRUE(!copy);
    EXPECT_EQ(static_cast<Square*>(shape.get())->RefCount(), 2u);
    try {
      // Holds a third reference until unwinding destroys it, which brings the count back to 2.
      TestIColor_var inner(shape);
      throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(static_cast<Square*>(shape.get())->RefCount(), 2u);
    moved = NULL_var;
    EXPECT_EQ(static_cast<Square*>(shape.get())->RefCount(), 1u);
  }
  EXPECT_EQ(ZUMLiveComponents(), before);
}

TEST_F(FrameworkTest, CallThroughNullPointerRaisesNullVarError) {
  TestIShape_var none;
  EXPECT_THROW(none->Corners(), ZUMNullVarError);
  try {
    none->Corners();
  } catch (const ZUMNullVarError& e) {
    // The message names the interface type, which helps to find the null pointer from the error
    // alone.
    EXPECT_NE(std::string(e.what()).find("TestIShape"), std::string::npos);
  }
}

TEST_F(FrameworkTest, ListsAreOneBasedAndBoundsChecked) {
  ZUMListVal<int> list;
  EXPECT_EQ(list.Size(), 0);
  EXPECT_THROW(list[1], ZUMIndexError);
  list.Append(10);
  list.Append(20);
  ZUMListVal<int> more;
  more.Append(30);
  // Appending a list adds its elements, not the list as one item: 10, 20 and then 30 give size 3,
  // with valid indexes 1 to 3.
  list.Append(more);
  ASSERT_EQ(list.Size(), 3);
  EXPECT_EQ(list[1], 10);
  EXPECT_EQ(list[3], 30);
  EXPECT_THROW(list[0], ZUMIndexError);
  EXPECT_THROW(list[4], ZUMIndexError);
  list.RemoveAll();
  EXPECT_EQ(list.Size(), 0);
}

TEST_F(FrameworkTest, ListsOfSmartPointersConvertOnAppendAndRelease) {
  TestIShape_var shape = ZUMCreate<TestIShape, Square>();
  {
    ZUMListVal<TestIShape_var> shapes;
    shapes.Append(shape);
    ZUMListValZUMBaseUnknown_var unknowns;
    // Each element is converted to the base interface and takes its own reference, so the count is
    // 3: shape itself, one in shapes and one in unknowns.
    unknowns.Append(shapes);
    ASSERT_EQ(unknowns.Size(), 1);
    EXPECT_TRUE(unknowns[1] == shape);
    EXPECT_EQ(static_cast<Square*>(shape.get())->RefCount(), 3u);
  }
  EXPECT_EQ(static_cast<Square*>(shape.get())->RefCount(), 1u);
}

TEST_F(FrameworkTest, StringsCompareWithLiteralsAndEachOther) {
  ZUMString type("KELFeaStaticStep");
  ZUMUnicodeString utype("KELFeaStaticStep");
  EXPECT_TRUE(type == "KELFeaStaticStep");
  EXPECT_TRUE(utype == "KELFeaStaticStep");
  EXPECT_TRUE(utype == type);
  EXPECT_TRUE(type == utype);
  // The trailing space counts, so comparison does no trimming.
  EXPECT_FALSE(utype == "KELFeaStaticStep ");
  EXPECT_TRUE(ZUMUnicodeString() == "");
  ZUMString sink;
  sink += "a";
  sink += "b\n";
  EXPECT_STREQ(sink.CastToCharPtr(), "ab\n");
  EXPECT_EQ(sink.Length(), 3);
  sink = "";
  EXPECT_EQ(sink.Length(), 0);
  ZUMUnicodeString name("Schraube \xC3\xBC");  // UTF-8 kept as bytes
  // Length counts bytes, not characters: 8 letters, a space and 2 bytes for the last letter make
  // 11.
  EXPECT_EQ(name.Length(), 11);
}
}  // namespace
