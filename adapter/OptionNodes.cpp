// Option nodes made from load options, and their release.
#include "adapter/OptionNodes.h"

BOOT_OPTION_NODE *NewOptionNode(const PLATFORM_LOAD_OPTION *Option) {
  BOOT_OPTION_NODE *Node = (BOOT_OPTION_NODE *)Alloc(sizeof(BOOT_OPTION_NODE));
  if (Node == NULL) {
    return NULL;
  }
  Node->OptionNumber = Option->Number;
  Node->Attributes = Option->Attributes;
  Node->Description = Option->DescriptionSize > 0 ? (CHAR16 *)Alloc(Option->DescriptionSize) : NULL;
  Node->DevicePath = Option->DevicePathSize > 0 ? (EFI_DEVICE_PATH_PROTOCOL *)Alloc(Option->DevicePathSize) : NULL;
  Node->OptionalData = Option->OptionalDataSize > 0 ? (UINT8 *)Alloc(Option->OptionalDataSize) : NULL;
  if ((Option->DescriptionSize > 0 && Node->Description == NULL) || (Option->DevicePathSize > 0 && Node->DevicePath == NULL) ||
      (Option->OptionalDataSize > 0 && Node->OptionalData == NULL)) {
    ReleaseOptionNodes(Node);
    return NULL;
  }
  if (Option->DescriptionSize > 0) {
    CopyBytes(Node->Description, Option->Description, Option->DescriptionSize);
  }
  Node->DescriptionSize = Option->DescriptionSize;
  if (Option->DevicePathSize > 0) {
    CopyBytes(Node->DevicePath, Option->DevicePath, Option->DevicePathSize);
  }
  Node->DevicePathSize = Option->DevicePathSize;
  if (Option->OptionalDataSize > 0) {
    CopyBytes(Node->OptionalData, Option->OptionalData, Option->OptionalDataSize);
  }
  Node->OptionalDataSize = Option->OptionalDataSize;
  return Node;
}

VOID ReleaseOptionNodes(BOOT_OPTION_NODE *Node) {
  while (Node != NULL) {
    BOOT_OPTION_NODE *Next = Node->Next;
    ReleaseOptionNodes(Node->FirstChild);
    Free(Node->Description);
    Free(Node->DevicePath);
    Free(Node->OptionalData);
    Free(Node);
    Node = Next;
  }
}

EFI_STATUS ReadOptionNodeList(BOOT_OPTION_NODE **List, LOAD_OPTION_READER Read) {
  *List = NULL;
  PLATFORM_LOAD_OPTION *Options;
  UINTN Count;
  EFI_STATUS Status = ReadAllLoadOptions(&Options, &Count, Read);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOT_OPTION_NODE **Link = List;
  for (UINTN I = 0; I < Count; ++I) {
    BOOT_OPTION_NODE *Node = NewOptionNode(&Options[I]);
    if (Node == NULL) {
      ReleaseOptionNodes(*List);
      *List = NULL;
      FreeLoadOptions(Options, Count);
      return EFI_OUT_OF_RESOURCES;
    }
    *Link = Node;
    Link = &Node->Next;
  }
  FreeLoadOptions(Options, Count);
  return *List == NULL ? EFI_NOT_FOUND : EFI_SUCCESS;
}

BOOLEAN IsBlankNode(const BOOT_OPTION_NODE *Node) {
  BOOT_OPTION_NODE Blank;
  memset(&Blank, 0, sizeof Blank);
  Blank.OptionNumber = Node->OptionNumber;
  Blank.Reserved0 = Node->Reserved0;
  return SameBytes(&Blank, Node, sizeof Blank);
}
