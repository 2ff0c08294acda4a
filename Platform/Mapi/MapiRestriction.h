// Restrictions and sort orders of a table.
#pragma once

#include "Platform/Mapi/MapiTypes.h"

// Restrictions: only the property comparison is offered.
#define RES_PROPERTY 4u
#define RELOP_LT 0u
#define RELOP_LE 1u
#define RELOP_GT 2u
#define RELOP_GE 3u
#define RELOP_EQ 4u
#define RELOP_NE 5u

struct SPropertyRestriction {
  ULONG relop;
  ULONG ulPropTag;
  LPSPropValue lpProp;
};

struct SRestriction {
  ULONG rt;
  union {
    SPropertyRestriction resProperty;
  } res;
};
typedef SRestriction* LPSRestriction;

#define TABLE_SORT_ASCEND 0u
#define TABLE_SORT_DESCEND 1u

struct SSortOrder {
  ULONG ulPropTag;
  ULONG ulOrder;
};

struct SSortOrderSet {
  ULONG cSorts;
  ULONG cCategories;
  ULONG cExpanded;
  SSortOrder aSort[1];
};
typedef SSortOrderSet* LPSSortOrderSet;
