@echo -off
# Installs the boot menu from the firmware's shell. Run it in the folder that holds the images,
# naming the EFI system partition and, if wanted, the key (F1 to F12; F12 by default):
#   install.nsh fs0: F12
# It copies BootMenu.efi, BootMenuAdapter.efi and BootMenuLauncher.efi to \EFI\BootMenu\ there,
# then the launcher writes the options: Driver#### for the driver and then the adapter (appended
# to DriverOrder), a Boot#### for the launcher (not in BootOrder), the Key#### that binds the key
# to it, and the adapter's records of them. uninstall.nsh undoes it.
if x%1 == x then
  echo "usage: install.nsh ESP [KEY]   for example: install.nsh fs0: F12"
  goto END
endif
for %f in BootMenu.efi BootMenuAdapter.efi BootMenuLauncher.efi
  if not exist %f then
    echo "install.nsh: %f is not in this folder; run it in the folder that holds the images"
    goto END
  endif
endfor
if not exist %1\EFI then
  mkdir %1\EFI
endif
if not exist %1\EFI\BootMenu then
  mkdir %1\EFI\BootMenu
endif
for %f in BootMenu.efi BootMenuAdapter.efi BootMenuLauncher.efi
  cp -q %f %1\EFI\BootMenu\%f
  if not exist %1\EFI\BootMenu\%f then
    echo "install.nsh: cannot copy %f to %1\EFI\BootMenu"
    goto END
  endif
endfor
%1\EFI\BootMenu\BootMenuLauncher.efi install %2
:END
