-- Turns a program's reference page into the body of its manual page: the page's own
-- title heading gives way to the .TH line (title and section come from the command
-- line), the section ON A PC is left out (what holds only in the workbench's source tree
-- on a PC: the simulated board, captures, the build tree; the installed page is the
-- board's), the sections move up one level (NAME, SYNOPSIS, ... become .SH), links keep
-- only their text (they point at other pages of docs/), and tables are narrowed so that
-- they fit a terminal of 72 columns with man's indent and tbl's column gaps, and kept off
-- page breaks. Words are not hyphenated and lines are set ragged right: the pages are
-- full of long paths, names and lines to type as they are, which can be neither split nor
-- spread out. groff 1.23's man macros set each paragraph's adjustment anew from the
-- string AD, so that says it as well as .ad l, which the macros of groff 1.22 keep.

local function promote(header)
  header.level = header.level - 1
  return header
end

local function link_text(link)
  return link.content
end

local function drop_image()
  return {}
end

-- pandoc sizes a table with wrapped cells as fractions of 70 columns. On a terminal of 72
-- columns man sets lines of 70 (39/40 of the width) and indents the text by 7 of them;
-- tbl puts 3 between columns and needs one more than its columns and gaps.
local terminal_columns = 72
local text_columns = terminal_columns * 39 // 40 - 7
local function narrow(tbl)
  local total = 0
  for _, column in ipairs(tbl.colspecs) do
    if type(column[2]) == "number" then
      total = total + column[2]
    end
  end
  if total == 0 then
    return nil
  end
  local room = (text_columns - 3 * (#tbl.colspecs - 1) - 1) / 70
  for i, column in ipairs(tbl.colspecs) do
    if type(column[2]) == "number" then
      tbl.colspecs[i] = {column[1], column[2] * room / total}
    end
  end
  return tbl
end

-- A table that a page break cuts makes tbl warn (and, on paper, split a row): each table
-- asks for the room of the longest of them first, so that it starts on a new page if need be.
local function keep_whole(tbl)
  return {pandoc.RawBlock("man", ".ne 24"), narrow(tbl) or tbl}
end

-- The section whose heading is pc_section, up to the next heading of its level or above.
local pc_section = "ON A PC"
local function without_pc_section(blocks)
  local skipping = false
  local i = 1
  while i <= #blocks do
    local block = blocks[i]
    if block.t == "Header" and block.level <= 2 then
      skipping = block.level == 2 and pandoc.utils.stringify(block) == pc_section
    end
    if skipping then
      blocks:remove(i)
    else
      i = i + 1
    end
  end
  return blocks
end

function Pandoc(doc)
  local blocks = without_pc_section(doc.blocks)
  if #blocks > 0 and blocks[1].t == "Header" and blocks[1].level == 1 then
    blocks:remove(1)
  end
  doc.blocks = blocks:walk({Header = promote, Link = link_text, Image = drop_image, Table = keep_whole})
  doc.blocks:insert(1, pandoc.RawBlock("man", ".nh\n.ds AD l\n.ad l"))
  return doc
end
