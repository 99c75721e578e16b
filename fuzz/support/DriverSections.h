// Forced into every driver source of the fuzzing build (never into the image): the driver's
// writable module state goes into two sections of its own, so that the harness can put it back
// as loaded before each image start, as a fresh copy of the image would have it.
#pragma once
#pragma clang section bss = "bootmenu_bss" data = "bootmenu_data"
