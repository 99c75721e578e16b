@echo -off
# Removes the boot menu from the firmware's shell, naming the EFI system partition it was
# installed onto:
#   uninstall.nsh fs0:
# The launcher removes the options the install wrote (the Driver#### options and their DriverOrder
# entries, its Boot#### and Key####) and every variable under the adapter's vendor GUID; BootOrder
# stays as it is. Then \EFI\BootMenu\ goes.
if x%1 == x then
  echo "usage: uninstall.nsh ESP   for example: uninstall.nsh fs0:"
  goto END
endif
if not exist %1\EFI\BootMenu\BootMenuLauncher.efi then
  echo "uninstall.nsh: no %1\EFI\BootMenu\BootMenuLauncher.efi"
  goto END
endif
%1\EFI\BootMenu\BootMenuLauncher.efi uninstall
rm -q %1\EFI\BootMenu
:END
