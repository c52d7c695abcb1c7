-- Turns docs/qad.1.md followed by docs/qad.md into the manual page qad(1).
-- The head's sections (upper-case level-1 headings) stay; the guide's title
-- opens DESCRIPTION and its other headings move up a level, so its sections
-- become the page's. The SEE ALSO section of the head goes last.

local function is_upper(text) return text == text:upper() end

local function text_of(header) return pandoc.utils.stringify(header.content) end

function Pandoc(doc)
  local head, body, see_also, in_see_also = {}, {}, {}, false
  local in_guide = false
  for _, block in ipairs(doc.blocks) do
    if block.t == "Header" and block.level == 1 and is_upper(text_of(block)) and not in_guide then
      in_see_also = text_of(block) == "SEE ALSO"
      table.insert(in_see_also and see_also or head, block)
    elseif block.t == "Header" and block.level == 1 and not in_guide then
      in_guide = true
      table.insert(body, pandoc.Header(1, "DESCRIPTION"))
    elseif in_guide then
      if block.t == "Header" then
        block.level = math.max(1, block.level - 1)
        if block.level == 1 then block.content = pandoc.Inlines(text_of(block):upper()) end
      end
      table.insert(body, block)
    else
      table.insert(in_see_also and see_also or head, block)
    end
  end
  local blocks = {}
  for _, list in ipairs({head, body, see_also}) do
    for _, block in ipairs(list) do table.insert(blocks, block) end
  end
  return pandoc.Pandoc(blocks, doc.meta)
end

-- A "|" escaped for a Markdown table cell is a plain "|" on the page.
function Code(code)
  code.text = code.text:gsub("\\|", "|")
  return code
end

-- A two-column table (an option and its meaning, a code and what it means)
-- becomes a list of tagged paragraphs, as manual pages show such lists: tbl
-- cannot break a long cell across pages. Wider tables keep their columns.
local kTableShare = 0.85

local function cell_inlines(cell) return pandoc.utils.blocks_to_inlines(cell.contents) end

local function as_definitions(tbl)
  local items = {}
  for _, body in ipairs(tbl.bodies) do
    for _, row in ipairs(body.body) do
      table.insert(items, {cell_inlines(row.cells[1]), {pandoc.Plain(cell_inlines(row.cells[2]))}})
    end
  end
  return pandoc.DefinitionList(items)
end

function Table(tbl)
  if #tbl.colspecs == 2 then return as_definitions(tbl) end
  local total = 0
  for _, column in ipairs(tbl.colspecs) do total = total + (tonumber(column[2]) or 0) end
  if total > kTableShare then
    for _, column in ipairs(tbl.colspecs) do
      if tonumber(column[2]) then column[2] = column[2] * kTableShare / total end
    end
  end
  return tbl
end
