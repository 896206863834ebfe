-- A comment is a line whose first character is '*'.
vim.bo.commentstring = "*%s"
vim.bo.comments = "b:*"
vim.bo.expandtab = true
