// Search: everything the request server and the analyses use to search the
// index, in one include: the query language, the search context with its
// snapshots, filters, the vector scan and z-scores, full-text matching,
// segment lookups and hybrid ranking. Each header states its own contract.
#pragma once

#include "core/pool.h"
#include "core/query.h"
#include "core/search_context.h"
#include "core/search_files.h"
#include "core/search_filters.h"
#include "core/search_fulltext.h"
#include "core/search_hybrid.h"
#include "core/search_moments.h"
#include "core/search_scan.h"
