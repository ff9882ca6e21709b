#pragma once
// Moved: the quoting forms live together in base/quote.h. This header only
// keeps includes of the old name compiling until their files are touched.

#include "base/quote.h"
