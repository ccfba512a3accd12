// The PFH header library: formats, readers and the operations on headers.
#ifndef PFH_PFH_H
#define PFH_PFH_H

#include "pfh/format.h"
#include "pfh/reader.h"
#include "pfh/list.h"
#include "pfh/catalogue.h"
#include "pfh/writer.h"
#include "pfh/items.h"
#include "pfh/repair.h"

#endif  // PFH_PFH_H
