// A thin layer over SQLite's default page cache that spares a commit its
// walk over the whole cache when nothing is there to drop.
//
// At the end of every transaction SQLite asks its page cache to drop the
// pages past the end of the database. The default cache decides whether any
// could be there by the highest page number it was ever given, and walks
// every slot of its hash table when that is far past the end. A b-tree
// balance parks a page at the number just past 1 GiB while it renumbers
// sibling pages, so after nearly every write that splits a page the highest
// number is that one, and the commit walks the whole cache: with the
// writer's 64 MiB of pages, about an eighth of a live message's work.
//
// The layer keeps its own highest number, of pages fetched and of pages
// renumbered above it (the parked page, until it is renumbered back), and
// passes the drop on only when a page at or past the limit may be there.
// Everything else goes to the default cache unchanged.
#pragma once

namespace parlorix::pagecache {

// Installs the layer as SQLite's page cache. Only before SQLite starts
// (`configureSQLite`); false when SQLite had started already, and its own
// cache then serves unchanged.
bool install();

}  // namespace parlorix::pagecache
