// The row texts of the boot priority page, character by character, in both layouts, made from
// one boot item table: marks, numbers, arrows and the indent of child rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "boot/BootItemTable.h"
#include "boot/BootOrder.h"
#include "setup/PageRows.h"
#include "sim/BootManager.h"
#include "tests/support/BootPlatform.h"

namespace {

class PageRowsTest : public sim::BootDriverTest {
protected:
  // A group of two disks, a disabled USB stick, a DVD marked for deletion and a group of one
  // drive (shown as one row).
  void SetUp() override {
    sim::BootDriverTest::SetUp();
    Manager->BootOptions = {
        sim::BootGroup(1, u"Hard Drive", {sim::BootDevice(3, u"Disk A"), sim::BootDevice(5, u"Disk B")}),
        sim::BootDevice(2, u"USB Stick", 0),
        sim::BootDevice(4, u"DVD"),
        sim::BootGroup(6, u"Optical", {sim::BootDevice(7, u"SATA2: BD")}),
    };
    Fw->SetUint16Variable(u"BootOrder", {1, 2, 4, 6});
    ASSERT_EQ(BuildBootItemTable(NULL), EFI_SUCCESS);
    ASSERT_EQ(GetBootItemCount(), 6);
    ASSERT_EQ(MarkBootItemDeleted(4, TRUE), EFI_SUCCESS);
  }
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> Out;
    for (INT32 I = 0; I < GetBootItemCount(); ++I) {
      const CHAR16 *Name = GetBootItem(I)->RowText;
      Out.push_back(Name != nullptr ? std::u16string((const char16_t *)Name) : u"<none>");
    }
    return Out;
  }
};

TEST_F(PageRowsTest, BothLayoutsGiveMarksNumbersAndArrows) {
  struct Case {
    const char *Name;
    void (*Build)();
    std::vector<std::u16string> Expected;
  };
  const Case Cases[] = {
      {"tree", BuildPageRowTexts,
       {u"   1.► Hard Drive", u"         Disk A", u"         Disk B", u"!  2.  USB Stick", u"x  3.  DVD",
        u"   4.  Optical SATA2: BD"}},
      // Every item numbered by its table index, children included; no arrows.
      {"flat", BuildFlatPageRowTexts,
       {u"   1. Hard Drive", u"   2. Disk A", u"   3. Disk B", u"!  4. USB Stick", u"x  5. DVD", u"   6. Optical"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    C.Build();
    EXPECT_EQ(Names(), C.Expected);
  }
  ASSERT_EQ(SetBootItemExpanded(0, 1), EFI_SUCCESS);
  BuildPageRowTexts();
  EXPECT_EQ(Names()[0], u"   1.▼ Hard Drive");
}

TEST_F(PageRowsTest, AnItemWithoutDescriptionKeepsItsTextAndTakesNoNumber) {
  BuildPageRowTexts();
  BOOT_OPTION_NODE *Usb = GetBootItem(3)->Option;
  CHAR16 *Description = Usb->Description;
  Usb->Description = nullptr;
  BuildPageRowTexts();
  Usb->Description = Description;
  EXPECT_EQ(Names()[3], u"!  2.  USB Stick");
  EXPECT_EQ(Names()[4], u"x  2.  DVD");
  EXPECT_EQ(Names()[5], u"   3.  Optical SATA2: BD");
}

}  // namespace
