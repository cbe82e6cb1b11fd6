// XML reader: the parsed document behind the handles, the text it lies in, and the node
// handle's walk over elements, which goes on across the pieces of a document parsed in pieces.

#include <cstddef>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

#include "KELMpeXMLStages.h"

using namespace KELMpeXMLStages;

namespace KELMpeXMLStages {

// Room for iSize bytes of text and a terminating one. A large file's text is read into memory
// that is fresh to the process, and touching it page after page costs more than the reading
// itself; the room of a large text is therefore asked for in large pages where the system gives
// them.
TextBuffer NewTextBuffer(size_t iSize) {
  constexpr size_t kLargePage = size_t{2} << 20;
  char* text = nullptr;
  if (iSize + 1 >= kLargePage) {
    const size_t room = (iSize + 1 + kLargePage - 1) / kLargePage * kLargePage;
    text = static_cast<char*>(std::aligned_alloc(kLargePage, room));
    if (text != nullptr)
      ::madvise(text, room, MADV_HUGEPAGE);
  } else {
    text = static_cast<char*>(std::malloc(iSize + 1));
  }
  if (text == nullptr)
    throw std::bad_alloc();
  return TextBuffer(text);
}

}  // namespace KELMpeXMLStages

const void* KELMpeXMLDocumentData::FirstChildAfter(const void* iRoot) const {
  size_t k = 0;
  while (k < roots.size() && roots[k] != iRoot)
    ++k;
  for (++k; k < roots.size(); ++k) {
    for (pugi::xml_node c = NodeOf(roots[k]).first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element)
        return RecordOf(c);
    }
  }
  return nullptr;
}

ZUMUnicodeString ZUMIDOMNode_var::GetNodeName() const {
  if (node_ == nullptr)
    return ZUMUnicodeString("");
  return ZUMUnicodeString(NodeOf(node_).name());
}

ZUMIDOMNode_var ZUMIDOMNode_var::GetFirstChildElement() const {
  if (node_ == nullptr)
    return ZUMIDOMNode_var();
  for (pugi::xml_node child = NodeOf(node_).first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element)
      return ZUMIDOMNode_var(document_, RecordOf(child));
  }
  // The document element of a document in pieces: its children may start in a later piece.
  if (document_->roots.size() > 1 && node_ == document_->roots[0]) {
    if (const void* next = document_->FirstChildAfter(node_))
      return ZUMIDOMNode_var(document_, next);
  }
  return ZUMIDOMNode_var();
}

ZUMIDOMNode_var ZUMIDOMNode_var::GetNextSiblingElement() const {
  if (node_ == nullptr)
    return ZUMIDOMNode_var();
  const pugi::xml_node node = NodeOf(node_);
  for (pugi::xml_node next = node.next_sibling(); next; next = next.next_sibling()) {
    if (next.type() == pugi::node_element)
      return ZUMIDOMNode_var(document_, RecordOf(next));
  }
  // The last child of the document element in one piece of a document: the run goes on in the
  // next piece that has children.
  if (document_->roots.size() > 1) {
    if (const void* next = document_->FirstChildAfter(RecordOf(node.parent())))
      return ZUMIDOMNode_var(document_, next);
  }
  return ZUMIDOMNode_var();
}
