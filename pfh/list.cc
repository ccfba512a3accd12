/*
 * Keeps headers in a doubly linked list, highest key first. The list object itself stands as the
 * node before the first, so linking and unlinking need no special case at the front.
 */
#include "pfh/list.h"

#include <limits>
#include <new>
#include <utility>

pfh_node* pfh_list_find_insert_point(pfh_node* start, const pfh_node* new_node) {
  // Stops ahead of the first key not greater than the new one: 5 put into 9, 5, 2 lands right
  // after 9, before the older 5.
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
  node->previous->next = node->next;
  if (node->next != nullptr) node->next->previous = node->previous;
  delete node;  // frees the header with it
  --list->count;
}

void pfh_list_free_all(pfh_list* list) {
  pfh_node* node = list->next;
  while (node != nullptr) {
    pfh_node* const following = node->next;
    delete node;
    node = following;
  }
}

pfh_node* pfh_list_insert(pfh_list& list, pfh_header header, std::uint16_t length, std::int32_t key,
                          pfh_node* search_from) {
  // A wrapped count would misreport the list, so a full list takes no more nodes.
  if (list.count == std::numeric_limits<std::uint16_t>::max()) return nullptr;
  pfh_node* const node = new (std::nothrow) pfh_node{};
  if (node == nullptr) return nullptr;
  node->header = std::move(header);
  node->length = length;
  node->key = key;
  // Nodes before `search_from` are not compared, so its key must not be below the new one.
  pfh_list_insert_after(node, pfh_list_find_insert_point(search_from ? search_from : &list, node));
  ++list.count;
  return node;
}
