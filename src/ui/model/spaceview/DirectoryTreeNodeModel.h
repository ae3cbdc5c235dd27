#pragma once
// One node of the device folder picker's tree: the folder's record (none at
// first) and its child nodes in display order. The child list is empty until
// the picker lists the folder and keeps what the picker puts in.
//
// A plain value owned by its parent node (the picker owns the roots).
// Threading: main thread.

#include "network/Manager/files/FileAttributeInfo.h"

#include <memory>
#include <vector>

class DirectoryTreeNodeModel {
 public:
  FileAttributeInfoPtr fileInfo;

  std::vector<std::unique_ptr<DirectoryTreeNodeModel>> &childNodes() { return m_childNodes; }
  const std::vector<std::unique_ptr<DirectoryTreeNodeModel>> &childNodes() const { return m_childNodes; }
  // Appends a child for the folder and answers it.
  DirectoryTreeNodeModel &addChild(FileAttributeInfoPtr info) {
    auto node = std::make_unique<DirectoryTreeNodeModel>();
    node->fileInfo = std::move(info);
    m_childNodes.push_back(std::move(node));
    return *m_childNodes.back();
  }

 private:
  std::vector<std::unique_ptr<DirectoryTreeNodeModel>> m_childNodes;
};
