/* The PFH header library: the format, readers and the operations on headers. A C interface;
 * C++ callers may include pfh/pfh.hpp for ownership and std::span forms. */
#ifndef PFH_PFH_H
#define PFH_PFH_H

#include "pfh/catalogue.h"
#include "pfh/directory.h"
#include "pfh/export.h"
#include "pfh/format.h"
#include "pfh/header.h"
#include "pfh/items.h"
#include "pfh/list.h"
#include "pfh/reader.h"
#include "pfh/repair.h"
#include "pfh/splitter.h"
#include "pfh/status.h"
#include "pfh/values.h"
#include "pfh/version.h"
#include "pfh/writer.h"

#endif /* PFH_PFH_H */
