// Search: everything the request server and the analyses use to search the
// index, in one include: the query language, the search context with its
// snapshots, filters, the vector scan and z-scores, full-text matching,
// segment lookups and hybrid ranking. Each header states its own contract.
#pragma once

#include "base/pool.h"
#include "core/search/query.h"
#include "core/search/context.h"
#include "core/search/files_snapshot.h"
#include "core/search/filters.h"
#include "core/search/hybrid.h"
#include "core/search/moments.h"
#include "core/search/scan.h"
#include "core/search/text_match.h"
