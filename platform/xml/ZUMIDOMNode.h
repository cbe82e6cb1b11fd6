// A handle on one node of a parsed XML document. Handles are small values: each one keeps the
// document it points into alive, so a node stays readable after the reader and every other
// handle are gone.
#pragma once

#include <atomic>
#include <memory>

#include "KELFeaPlatform_export.h"
#include "ZUMSmartPtr.h"
#include "ZUMString.h"

// The parsed document behind a set of handles; only the XML reader knows what it holds.
class KELMpeXMLDocumentData;

class KELFEA_PLATFORM_EXPORT ZUMIDOMNode_var {
 public:
  ZUMIDOMNode_var() noexcept = default;
  ZUMIDOMNode_var(ZUMNullVarT) noexcept {}
  ZUMIDOMNode_var(const ZUMIDOMNode_var& iOther) noexcept
      : document_(iOther.document_), node_(iOther.node_), lastAttribute_(iOther.LastAttribute()) {}
  // The handle moved from holds no node afterwards.
  ZUMIDOMNode_var(ZUMIDOMNode_var&& iOther) noexcept
      : document_(std::move(iOther.document_)),
        node_(iOther.node_),
        lastAttribute_(iOther.LastAttribute()) {
    iOther.node_ = nullptr;
    iOther.SetLastAttribute(nullptr);
  }
  ZUMIDOMNode_var& operator=(const ZUMIDOMNode_var& iOther) noexcept {
    if (this != &iOther) {
      document_ = iOther.document_;
      node_ = iOther.node_;
      SetLastAttribute(iOther.LastAttribute());
    }
    return *this;
  }
  ZUMIDOMNode_var& operator=(ZUMIDOMNode_var&& iOther) noexcept {
    if (this != &iOther) {
      document_ = std::move(iOther.document_);
      node_ = iOther.node_;
      SetLastAttribute(iOther.LastAttribute());
      iOther.node_ = nullptr;
      iOther.SetLastAttribute(nullptr);
    }
    return *this;
  }

  // True when the handle holds no node.
  bool operator!() const noexcept { return node_ == nullptr; }
  bool IsNull() const noexcept { return node_ == nullptr; }

  // The element's name; empty for a handle that holds no node.
  ZUMUnicodeString GetNodeName() const;
  // The first child element, or a handle that holds no node. Text, comments and processing
  // instructions are skipped.
  ZUMIDOMNode_var GetFirstChildElement() const;
  // The next element with the same parent, in document order, or a handle that holds no node.
  ZUMIDOMNode_var GetNextSiblingElement() const;

  // Two handles are equal when they hold the same node of the same document, or both hold none.
  friend bool operator==(const ZUMIDOMNode_var& a, const ZUMIDOMNode_var& b) noexcept {
    return a.node_ == b.node_;
  }
  friend bool operator!=(const ZUMIDOMNode_var& a, const ZUMIDOMNode_var& b) noexcept {
    return !(a == b);
  }
  friend bool operator==(const ZUMIDOMNode_var& a, ZUMNullVarT) noexcept { return !a; }
  friend bool operator!=(const ZUMIDOMNode_var& a, ZUMNullVarT) noexcept { return !!a; }

 private:
  friend class KELMpeXMLParser;

  ZUMIDOMNode_var(std::shared_ptr<const KELMpeXMLDocumentData> iDocument,
                  const void* iNode) noexcept
      : document_(std::move(iDocument)), node_(iNode) {}

  const void* LastAttribute() const noexcept {
    return lastAttribute_.load(std::memory_order_relaxed);
  }
  void SetLastAttribute(const void* iAttribute) const noexcept {
    lastAttribute_.store(iAttribute, std::memory_order_relaxed);
  }

  std::shared_ptr<const KELMpeXMLDocumentData> document_;
  const void* node_ = nullptr;  // the reader's own node record inside document_
  // The attribute of node_ after the one the reader found last through this handle (null: from
  // the first): elements are read attribute by attribute, mostly in the order they are written,
  // so the one asked for next is usually that one. Only a hint, and atomic so that threads
  // reading through one handle do not race on it.
  mutable std::atomic<const void*> lastAttribute_{nullptr};
};
