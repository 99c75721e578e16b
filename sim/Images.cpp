// The simulated firmware's images: image handles with their Loaded Image protocol, the start
// of a fresh copy of the image file or of a linked entry point, Run and its jump frame, and
// Exit, which comes back to that frame.
#include <dlfcn.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <filesystem>

#include "sim/BootManager.h"
#include "sim/FirmwareImpl.h"

namespace sim {

namespace {

EFI_STATUS EFIAPI Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData) {
  Firmware &F = Services::Fw();
  auto &Frames = Services::State(F).Frames;
  if (Frames.empty() || Frames.back()->Image != ImageHandle) {
    F.Fail("Exit called for an image that is not the one running");
    return EFI_INVALID_PARAMETER;
  }
  if (ExitDataSize != 0 && ExitData != nullptr) {
    (void)F.FreePool(ExitData);  // the starter would own it; nobody reads it here
  }
  StartResult Result;
  Result.Status = ExitStatus;
  Result.Exited = true;
  Result.ImageHandle = ImageHandle;
  Services::Unwind(F, Result);
}

}  // namespace

ImageRec *Firmware::Impl::FindImage(EFI_HANDLE Handle) const {
  for (auto &Image : Images) {
    if (Image->Handle == Handle) {
      return Image.get();
    }
  }
  return nullptr;
}

void Services::Unwind(Firmware &F, const StartResult &Result) {
  RunFrame *Frame = F.P->Frames.back();
  Frame->Result = Result;
  std::longjmp(Frame->Jump, 1);
}

void Services::InstallImageServices(EFI_BOOT_SERVICES &B) { B.Exit = Exit; }

std::string Firmware::DefaultImagePath() {
#ifdef BOOTMENU_IMAGE_PATH
  return BOOTMENU_IMAGE_PATH;
#else
  return "BootMenu.so";
#endif
}

EFI_HANDLE Firmware::CreateImageHandle() {
  auto Image = std::make_unique<ImageRec>();
  Image->FilePath = FilePathDevicePath(Opts.ImageFilePath);
  EFI_LOADED_IMAGE_PROTOCOL &L = Image->Loaded;
  L.Revision = 0x1000;
  L.SystemTable = &St;
  L.FilePath = (EFI_DEVICE_PATH_PROTOCOL *)Image->FilePath.data();
  L.ImageCodeType = Opts.ImageCodeType;
  L.ImageDataType = Opts.ImageDataType;
  EFI_HANDLE Handle = InstallProtocol(EFI_LOADED_IMAGE_PROTOCOL_GUID, &Image->Loaded);
  Image->Handle = (HandleRec *)Handle;
  P->Images.push_back(std::move(Image));
  return Handle;
}

EFI_LOADED_IMAGE_PROTOCOL *Firmware::LoadedImage(EFI_HANDLE ImageHandle) {
  ImageRec *Image = P->FindImage(ImageHandle);
  return Image != nullptr ? &Image->Loaded : nullptr;
}

StartResult Firmware::Run(EFI_HANDLE ImageHandle, const std::function<void()> &Body) {
  RunFrame Frame;
  Frame.Image = ImageHandle;
  Frame.Tpl = P->Tpl;
  Frame.Result.ImageHandle = ImageHandle;
  P->Frames.push_back(&Frame);
  if (setjmp(Frame.Jump) == 0) {
    Body();
  }
  // Reached by returning from Body or by an unwind from Exit or a key wait.
  P->Tpl = Frame.Tpl;
  P->Frames.pop_back();
  return Frame.Result;
}

StartResult Firmware::StartEntry(EFI_IMAGE_ENTRY_POINT Entry) {
  EFI_HANDLE Handle = CreateImageHandle();
  EFI_STATUS Status = EFI_SUCCESS;
  StartResult Result = Run(Handle, [&] { Status = Entry(Handle, &St); });
  if (Result.Returned()) {
    Result.Status = Status;
  }
  if ((Result.Returned() || Result.Exited) && EFI_ERROR(Result.Status)) {
    // An image that fails to start is unloaded.
    (void)Services::Uninstall(*this, Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, LoadedImage(Handle));
  }
  return Result;
}

StartResult Firmware::StartImage(const std::string &Path) {
  StartResult Failed;
  Failed.Status = EFI_LOAD_ERROR;
  std::error_code Error;
  const auto Size = std::filesystem::file_size(Path, Error);
  if (Error) {
    Fail("cannot read the image " + Path);
    return Failed;
  }
  // A fresh copy of the file for every start: the dynamic loader shares one copy per file, and
  // each loaded image must have its own module state.
  const char *TmpDir = std::getenv("TMPDIR");
  std::string Copy = std::string(TmpDir != nullptr && *TmpDir != 0 ? TmpDir : "/tmp") + "/simfw-image-XXXXXX.so";
  const int Fd = mkstemps(Copy.data(), 3);
  if (Fd < 0) {
    Fail("cannot create a copy of the image in " + Copy);
    return Failed;
  }
  close(Fd);
  std::filesystem::copy_file(Path, Copy, std::filesystem::copy_options::overwrite_existing, Error);
  void *Library = !Error ? dlopen(Copy.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  unlink(Copy.c_str());
  if (Library == nullptr) {
    const char *Reason = Error ? "copy failed" : dlerror();
    Fail("cannot load the image " + Path + ": " + (Reason != nullptr ? Reason : "unknown error"));
    return Failed;
  }
  auto Entry = (EFI_IMAGE_ENTRY_POINT)dlsym(Library, "_ModuleEntryPoint");
  if (Entry == nullptr) {
    dlclose(Library);
    Fail("the image " + Path + " has no _ModuleEntryPoint");
    return Failed;
  }
  EFI_HANDLE Handle = CreateImageHandle();
  ImageRec *Image = P->Images.back().get();
  Image->Library = Library;
  Dl_info Info{};
  if (dladdr((void *)Entry, &Info) != 0) {
    Image->Loaded.ImageBase = Info.dli_fbase;
    Image->Loaded.ImageSize = Size;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  StartResult Result = Run(Handle, [&] { Status = Entry(Handle, &St); });
  if (Result.Returned()) {
    Result.Status = Status;
  }
  if ((Result.Returned() || Result.Exited) && EFI_ERROR(Result.Status)) {
    (void)Services::Uninstall(*this, Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Image->Loaded);
  }
  return Result;
}

}  // namespace sim
