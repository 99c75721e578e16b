// All of our UEFI definitions in one include.
#pragma once

#include "Base.h"
#include "Console.h"
#include "DevicePath.h"
#include "Guids.h"
#include "Hii.h"
#include "Ifr.h"
#include "LoadOption.h"
#include "Platform.h"
#include "SystemTable.h"
#include "UserInfo.h"
