// The Device Manager entry (see DeviceManagerEntry.h): one package list, four string packages
// (en-US, fr-FR, ja-JP, ko-KR: string 1 the title, 2 the help, 3 the language's name) and a form
// package, assembled in a buffer of its own and handed to the HII database.
#include "adapter/DeviceManagerEntry.h"

#include "adapter/AdapterUefi.h"

namespace {

struct ENTRY_TEXTS {
  const char *Language;
  const CHAR16 *Strings[3];
};
constexpr ENTRY_TEXTS Texts[] = {
    {"en-US", {u"Boot Priority Order", u"The order in which the firmware tries the boot devices", u"English"}},
    {"fr-FR", {u"Ordre de priorité au démarrage", u"L'ordre dans lequel le micrologiciel essaie les périphériques de démarrage", u"Français"}},
    {"ja-JP", {u"ブート優先順位", u"ファームウェアがブートデバイスを試す順序", u"日本語"}},
    {"ko-KR", {u"부팅 우선 순위 순서", u"펌웨어가 부팅 장치를 시도하는 순서", u"한국어"}},
};
constexpr EFI_STRING_ID TitleString = 1;
constexpr EFI_STRING_ID HelpString = 2;
constexpr EFI_STRING_ID LanguageNameString = 3;

// Bytes appended to a buffer sized beforehand by a first pass that writes nothing.
struct BYTE_WRITER {
  UINT8 *Data;  // NULL: only count
  UINTN Size;
  VOID Bytes(const VOID *From, UINTN Count) {
    if (Data != NULL) {
      CopyBytes(Data + Size, From, Count);
    }
    Size += Count;
  }
  VOID U8(UINT8 Value) { Bytes(&Value, 1); }
  VOID U16(UINT16 Value) {
    U8((UINT8)Value);
    U8((UINT8)(Value >> 8));
  }
  VOID U32(UINT32 Value) {
    U16((UINT16)Value);
    U16((UINT16)(Value >> 16));
  }
  VOID Guid(const EFI_GUID &Value) { Bytes(&Value, sizeof Value); }
  VOID Text16(const CHAR16 *Text) { Bytes(Text, (StrLen16(Text) + 1) * sizeof(CHAR16)); }
  // A package header whose length is filled in by EndPackage.
  UINTN BeginPackage(UINT8 Type) {
    const UINTN Start = Size;
    U32((UINT32)Type << 24);
    return Start;
  }
  VOID EndPackage(UINTN Start) {
    if (Data != NULL) {
      const UINT32 Length = (UINT32)(Size - Start);
      Data[Start] = (UINT8)Length;
      Data[Start + 1] = (UINT8)(Length >> 8);
      Data[Start + 2] = (UINT8)(Length >> 16);
    }
  }
  VOID Op(UINT8 Code, UINT8 Length, BOOLEAN Scope) {
    U8(Code);
    U8((UINT8)(Length | (Scope ? EFI_IFR_SCOPE_BIT : 0)));
  }
};

VOID WriteStringPackage(BYTE_WRITER &Out, const ENTRY_TEXTS &Texts) {
  const UINTN Start = Out.BeginPackage(EFI_HII_PACKAGE_STRINGS);
  UINTN TagSize = 0;
  while (Texts.Language[TagSize] != 0) {
    ++TagSize;
  }
  const UINT32 HeaderSize = (UINT32)(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) + TagSize + 1);
  Out.U32(HeaderSize);
  Out.U32(HeaderSize);  // the string blocks follow the header
  for (int I = 0; I < 16; ++I) {
    Out.U16(0);  // LanguageWindow
  }
  Out.U16(LanguageNameString);
  Out.Bytes(Texts.Language, TagSize + 1);
  for (const CHAR16 *Text : Texts.Strings) {
    Out.U8(EFI_HII_SIBT_STRING_UCS2);
    Out.Text16(Text);
  }
  Out.U8(EFI_HII_SIBT_END);
  Out.EndPackage(Start);
}

VOID WriteFormPackage(BYTE_WRITER &Out) {
  const UINTN Start = Out.BeginPackage(EFI_HII_PACKAGE_FORMS);
  // FORM_SET: GUID, title, help, flags (one class GUID), the platform-setup class GUID.
  Out.Op(EFI_IFR_FORM_SET_OP, 2 + 16 + 2 + 2 + 1 + 16, TRUE);
  Out.Guid(ADAPTER_FORMSET_GUID);
  Out.U16(TitleString);
  Out.U16(HelpString);
  Out.U8(1);
  Out.Guid(SETUP_TRIGGER_PROTOCOL_GUID);  // the platform-setup class GUID
  // FORM 1, titled as the form set.
  Out.Op(EFI_IFR_FORM_OP, 6, TRUE);
  Out.U16(1);
  Out.U16(TitleString);
  // REF (33 bytes): question header (prompt, help, question id 1, no variable, flags 0), then
  // form 1 and no question of the form set MENU_PACKAGE_LIST_GUID, the page's. A shorter
  // cross-reference does nothing in EDK2's browser.
  Out.Op(EFI_IFR_REF_OP, 33, FALSE);
  Out.U16(TitleString);
  Out.U16(HelpString);
  Out.U16(1);
  Out.U16(0);
  Out.U16(0);
  Out.U8(0);
  Out.U16(1);
  Out.U16(0);
  Out.Guid(MENU_PACKAGE_LIST_GUID);
  Out.Op(EFI_IFR_END_OP, 2, FALSE);  // the form
  Out.Op(EFI_IFR_END_OP, 2, FALSE);  // the form set
  Out.EndPackage(Start);
}

VOID WritePackageList(BYTE_WRITER &Out) {
  Out.Guid(ADAPTER_FORMSET_GUID);
  const UINTN LengthAt = Out.Size;
  Out.U32(0);
  for (const ENTRY_TEXTS &Language : Texts) {
    WriteStringPackage(Out, Language);
  }
  WriteFormPackage(Out);
  Out.EndPackage(Out.BeginPackage(EFI_HII_PACKAGE_END));
  if (Out.Data != NULL) {
    const UINT32 Length = (UINT32)Out.Size;
    CopyBytes(Out.Data + LengthAt, &Length, sizeof Length);
  }
}

// The driver handle's device path: the adapter's hardware vendor node, then the end node.
struct ENTRY_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
ENTRY_DEVICE_PATH mEntryPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, ADAPTER_VENDOR_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}},
};
EFI_HII_HANDLE mEntryHiiHandle;

}  // namespace

EFI_STATUS RegisterDeviceManagerEntry() {
  if (mEntryHiiHandle != NULL) {
    return EFI_SUCCESS;
  }
  EFI_HII_DATABASE_PROTOCOL *Hii;
  EFI_STATUS Status = gPlatformBS->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, NULL, (VOID **)&Hii);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BYTE_WRITER Count = {NULL, 0};
  WritePackageList(Count);
  BYTE_WRITER Out = {(UINT8 *)Alloc(Count.Size), 0};
  if (Out.Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  WritePackageList(Out);
  EFI_HANDLE Handle = NULL;
  Status = gPlatformBS->InstallProtocolInterface(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &mEntryPath);
  if (!EFI_ERROR(Status)) {
    Status = Hii->NewPackageList(Hii, (EFI_HII_PACKAGE_LIST_HEADER *)Out.Data, Handle, &mEntryHiiHandle);
    if (EFI_ERROR(Status)) {
      (void)gPlatformBS->UninstallProtocolInterface(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &mEntryPath);  // nothing left behind
      mEntryHiiHandle = NULL;
    }
  }
  Free(Out.Data);
  return Status;
}
