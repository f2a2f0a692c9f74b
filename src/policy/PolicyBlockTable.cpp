#include "policy/PolicyBlockTable.h"

// Placeholder until the policy-block table lands.
EFI_STATUS GetPolicyBlock(PolicyBlockTable* Table, UINT16 Id, void** Block) {
  (void)Table;
  (void)Id;
  *Block = nullptr;
  return EFI_NOT_FOUND;
}
