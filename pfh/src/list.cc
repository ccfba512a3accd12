/*
 * Keeps headers in a doubly linked list ordered by descending key. The list object itself is the
 * head node: it holds the count, and its key is not consulted. Nodes own their headers, and an
 * insertion that fails frees the header it was given, so the caller must not use it afterwards.
 */
#include "pfh/list.h"

#include <cstdint>
#include <new>

namespace {

void release(pfh_node* node) {
  pfh_free_header(node->header);
  delete node;
}

}  // namespace

pfh_node* pfh_node_new(pfh_header header, std::uint16_t length, std::int32_t key) {
  pfh_node* const node = new (std::nothrow) pfh_node{};
  if (node == nullptr) {
    pfh_free_header(header);
    return nullptr;
  }
  node->header = header;
  node->length = length;
  node->key = key;
  return node;
}

// Stops before the first key that is not greater, so inserting 5 into 9, 5, 2 puts it ahead of the
// old 5. The key of `start` is not checked; it must not be smaller than the new one.
pfh_node* pfh_list_find_insert_point(pfh_node* start, const pfh_node* new_node) {
  pfh_node* p = start;
  while (p->next != nullptr && p->next->key > new_node->key) p = p->next;
  return p;
}

void pfh_list_insert_after(pfh_node* new_node, pfh_node* position) {
  new_node->next = position->next;
  if (new_node->next != nullptr) new_node->next->previous = new_node;
  position->next = new_node;
  new_node->previous = position;
}

void pfh_list_remove(pfh_node* node, pfh_list* list) {
  if (node == nullptr) return;
  // The head has no previous node and must not be passed here.
  node->previous->next = node->next;
  if (node->next != nullptr) node->next->previous = node->previous;
  release(node);
  --list->count;
}

void pfh_list_free_all(pfh_list* list) {
  pfh_node* node = list->next;
  while (node != nullptr) {
    // Read before release deletes the node.
    pfh_node* const following = node->next;
    release(node);
    node = following;
  }
}

pfh_node* pfh_list_insert(pfh_list* list, pfh_header header, std::uint16_t length, std::int32_t key,
                          pfh_node* search_from) {
  // A wrapped count would misreport the list, so a full list takes no more nodes.
  if (list->count == UINT16_MAX) {
    pfh_free_header(header);
    return nullptr;
  }
  pfh_node* const node = pfh_node_new(header, length, key);
  if (node == nullptr) return nullptr;
  pfh_list_insert_after(node, pfh_list_find_insert_point(search_from ? search_from : list, node));
  ++list->count;
  return node;
}
