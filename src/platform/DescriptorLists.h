// Flags of the module's descriptor lists: each PPI or notification is
// installed as a list of one.
#pragma once

#include "platform/PiPeiServices.h"

constexpr UINTN kNotifyListFlags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINTN kPpiListFlags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
