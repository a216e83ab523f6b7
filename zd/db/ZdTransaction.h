// ZdTransaction: one running transaction of a record file. A file runs at
// most one at a time; BeginTransaction creates one that the file owns and
// deletes in EndTransaction, RegisterTransaction adopts one made elsewhere
// (the file does not delete it). The file must outlive its transaction.
#ifndef ZD_DB_ZDTRANSACTION_H_
#define ZD_DB_ZDTRANSACTION_H_

class ZdFile;

class ZdTransaction {
 public:
  // REQUIRES: file is not null and outlives the transaction.
  explicit ZdTransaction(ZdFile* file) : file_(file) {}
  ZdTransaction(const ZdTransaction&) = delete;
  ZdTransaction& operator=(const ZdTransaction&) = delete;
  virtual ~ZdTransaction() = default;

  ZdFile* GetFile() const { return file_; }

 private:
  ZdFile* const file_;  // the file the transaction was made for; not owned
};

#endif  // ZD_DB_ZDTRANSACTION_H_
