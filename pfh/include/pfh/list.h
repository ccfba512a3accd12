/* An in-memory list of headers, kept in descending order of a signed key. */
#ifndef PFH_LIST_H
#define PFH_LIST_H

#include <stdint.h>

#include "pfh/format.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One node of a doubly linked list. A node owns its header: removing or releasing the node frees
 * both. Nodes are made by pfh_node_new (or pfh_list_insert) and released by the list operations. */
typedef struct pfh_node {
  pfh_header header;
  struct pfh_node* next;     /* in the head: the first node */
  struct pfh_node* previous; /* for the first node: the head */
  uint16_t count;            /* in the head: the number of nodes; unused elsewhere */
  int32_t key;
  /* The header's length, kept beside it as the readers hand it out, so that whoever walks the
   * list can use the header's bytes without scanning them again. */
  uint16_t length;
} pfh_node;

/* The list head: a sentinel node whose next link is the first node and whose count is the number
 * of nodes; its header, previous, key and length are unused. A zeroed pfh_list is empty. */
typedef pfh_node pfh_list;

/* A new unlinked node owning `header` (released with it; may be NULL), or NULL when memory runs
 * out (the header is then released). */
PFH_EXPORT pfh_node* pfh_node_new(pfh_header header, uint16_t length, int32_t key);

/* Unlinks `node` from `list`, frees it with its header and lowers the count by one. Does nothing
 * when `node` is NULL. */
PFH_EXPORT void pfh_list_remove(pfh_node* node, pfh_list* list);

/* Frees every node reachable from the first node, with its header. The head's next link and
 * count are left as they were: the caller resets or discards the head afterwards. */
PFH_EXPORT void pfh_list_free_all(pfh_list* list);

/* Makes a node that owns `header` (of `length` bytes) with the given key, links it at its place
 * and raises the count. Returns the node, or NULL when memory runs out or the list already holds
 * 65535 nodes, the most its count can tell; the list is then unchanged and the header is freed.
 *
 * The search for the node's place starts at `search_from` when not NULL: the head, or a node of
 * the list whose key is greater than `key`. A caller inserting headers in an order it knows (a
 * run of descending keys, say) saves walking the list from its start every time. */
PFH_EXPORT pfh_node* pfh_list_insert(pfh_list* list, pfh_header header, uint16_t length,
                                     int32_t key, pfh_node* search_from);

/* ---- Calls with a better choice for new code ----
 * Supported in full, with the behaviour described here. New code does better with:
 *  - pfh_list_find_insert_point, pfh_list_insert_after: pfh_list_insert, which makes the node,
 *    links it at its place and raises the count in one call, and refuses a node past the 65535
 *    that the count can tell; in C++, pfh::list of pfh/pfh.hpp releases the nodes itself. Each
 *    insertion walks the list, so a caller ordering many headers does better still to keep them
 *    in an array and sort it once, stably. */

/* The node after which `new_node` belongs, searching forward from `start` (normally the head):
 * the last node before the first one whose key is not greater than the new key. A new node thus
 * goes before the nodes with an equal key. */
PFH_EXPORT pfh_node* pfh_list_find_insert_point(pfh_node* start, const pfh_node* new_node);

/* Links `new_node` directly after `position`. The count is not changed. */
PFH_EXPORT void pfh_list_insert_after(pfh_node* new_node, pfh_node* position);

#ifdef __cplusplus
}
#endif

#endif /* PFH_LIST_H */
