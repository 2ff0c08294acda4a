// The whole-file helpers moved to the shared test support.
#pragma once

#include "tests/support/TestFiles.h"
