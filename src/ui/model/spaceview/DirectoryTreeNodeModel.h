#pragma once
// One node of the device folder picker's tree: the folder's record (none at
// first) and its child nodes in display order. The child list is empty until
// the picker lists the folder and keeps what the picker puts in; children are
// only appended or all removed, so a child's row never changes while it
// lives.
//
// A plain value owned by its parent node (the picker owns the invisible
// root). Threading: main thread.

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
    node->m_parent = this;
    node->m_row = static_cast<int>(m_childNodes.size());
    m_childNodes.push_back(std::move(node));
    return *m_childNodes.back();
  }
  // The node that holds this one (none for the root) and this node's row in it.
  DirectoryTreeNodeModel *parent() const { return m_parent; }
  int row() const { return m_row; }
  // The record's path, empty without one.
  QString path() const { return fileInfo ? fileInfo->fullName.value_or(QString()) : QString(); }

 private:
  std::vector<std::unique_ptr<DirectoryTreeNodeModel>> m_childNodes;
  DirectoryTreeNodeModel *m_parent = nullptr;
  int m_row = 0;
};
