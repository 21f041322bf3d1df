-- The battle scripts of the sample: the computer player's target choice,
-- the damage and bonus formulas and the battle's closing handlers. Every
-- answer follows from the board alone (no random draws), so a battle
-- replays the same from the same set-up.

-- The nearest entry of a list (ties to the earlier one) that passes the test.
local function nearest(list, usable)
  local best, best_distance = nil, nil
  local n = list and list.n or 0
  for i = 1, n do
    local e = list[i]
    if e ~= nil and usable(e) then
      local d = e.distance or 0
      if best == nil or d < best_distance then
        best, best_distance = e, d
      end
    end
  end
  return best
end

-- U: the unit on the move; E: the enemies with the attacks that reach
-- them; MV: the free cells of the base attack. The nearest reachable enemy
-- is struck with the first attack that reaches it; with none in reach the
-- solver walks.
function ai_choose_target(U, E, MV)
  local e = nearest(E, function(x) return x.attacks ~= nil and (x.attacks.n or 0) > 0 end)
  if e ~= nil then
    return {target = e, attack = e.attacks[1]}
  end
  return {new_enemies = E}
end

-- The nearest enemy, out of reach: the unit walks towards it (an answer
-- without an attack), to the free cell closest to it.
function ai_solver(U, E, MV, ALL)
  local e = nearest(E, function(x) return true end)
  if e == nil then
    return {target = 2}
  end
  -- A unit with a war cry sounds it once, before its first walk.
  if (tonumber(U.sdata.warcry) or 0) == 0 and U.atks.warcry ~= nil then
    return {target = e, attack = "warcry"}
  end
  return {target = e}
end

-- Attacker, target, the target's full health, mode, factors and flag: the
-- damage (three points scaled by the attack's factor, at least one), no
-- critical strike, no texts.
function apply_damage(a, t, h, mode, cf, cc, flag)
  local dmg = math.floor(3 * (tonumber(cf) or 1))
  if dmg < 1 then dmg = 1 end
  return dmg, 0, "", ""
end

-- The heavier blows of the battle with archers: eight times the damage
-- above, so that the factors the engine scales every answer by (an arrow's
-- range penalty, its splash share) show in whole points.
function apply_damage_heavy(a, t, h, mode, cf, cc, flag)
  local dmg, rage, anim, death = apply_damage(a, t, h, mode, cf, cc, flag)
  return 8 * dmg, rage, anim, death
end

-- The victory bonus (the arena's "boscript"): the result dialog's label,
-- experience worth the leadership of every enemy creature lost, and the
-- spoils: gold by the number of enemy kinds beaten, and a sword for a
-- battle won without losses. A lost or fled battle brings nothing.
function calc_bonus()
  if not Bonus.is_win() then
    return
  end
  local exp, kinds, own_losses = 0, 0, 0
  for i = 0, Bonus.info_enemy_dead_count() - 1 do
    local lost, name = Bonus.info_enemy_dead_get(i)
    if lost > 0 and name ~= "" then
      exp = exp + lost * Bonus.info_unitexp(name)
      kinds = kinds + 1
    end
  end
  for i = 0, Bonus.info_ally_dead_count() - 1 do
    local lost = Bonus.info_ally_dead_get(i)
    own_losses = own_losses + lost
  end
  Bonus.label("bonus_victory")
  Bonus.exp(math.floor(exp + 0.5))
  Bonus.add("gold", 50 * kinds)
  if own_losses == 0 then
    Bonus.add("sword")
  end
end

-- The battle's end: back where the battle was entered.
function fight_win(text)
  return ""
end

function fight_lose(text)
  return ""
end

-- The knight's javelin, a scripted ability: every stack beyond the next
-- cell is a target.
function javelin_cells()
  local own = Attack.cell_calczero(0, 0)
  for i = 0, Attack.cell_count() - 1 do
    local c = Attack.cell_get(i)
    if c ~= nil and not Attack.cell_is_empty(c) and Attack.cell_dist(own, c) > 1 then
      Attack.marktarget(c)
    end
  end
  return true
end

-- The javelin strikes the chosen stack: a spark marks the hit and the
-- camera shakes at the impact. The thrower keeps the number of javelins it
-- threw and what the last one did: the cells on the line from its target,
-- the spark's number and whether the shake was queued.
function javelin()
  local target = Attack.get_target(0)
  if target == nil then
    return false
  end
  local thrown = (Attack.val_restore("javelins") or 0) + 1
  Attack.val_store("javelins", thrown)
  local line = Attack.trace(target, 0) or 0
  local spark = Attack.atom_spawn(target, 0.2, "spark", 0)
  local shaken = Attack.cam_shake(0.3, "quake")
  Attack.act_damage(target)
  Attack.val_store("javelin", string.format("%d line %d spark %s shake %s", thrown, line, tostring(spark), tostring(shaken)))
  return true
end

-- The bear spirit's ability: every standing enemy stack is a target; the
-- chosen one is struck once, and the spirit leaves.
function bear_cells()
  for i = 0, Attack.cell_count() - 1 do
    local c = Attack.cell_get(i)
    if c ~= nil and not Attack.cell_is_empty(c) and Attack.act_enemy(c) then
      Attack.marktarget(c)
    end
  end
  return true
end

function bear_strike()
  local target = Attack.get_target(0)
  if target == nil then
    return false
  end
  Attack.act_damage(target)
  return true
end

-- The enemy hero's spell choice: LEVELS maps the spells he can afford to
-- their levels; the first by name is cast, aimed at the cell of the hero's
-- first army slot (cell 0 of the sample's arena). An empty book casts
-- nothing.
function spell_auto_cast(levels, spells, unit)
  local names = {}
  for name in pairs(levels) do
    names[#names + 1] = name
  end
  table.sort(names)
  if names[1] == nil then
    return nil
  end
  return {spell = names[1], target = {cell = 0}}
end

-- The fire bolt, a spell's battle attack: the stack on the aimed cell
-- burns; when that cell is empty, the first hostile stack on the board.
function firebolt()
  local target = Attack.get_target(0)
  if target == nil then
    return false
  end
  if Attack.cell_is_empty(target) then
    target = nil
    for i = 0, Attack.cell_count() - 1 do
      local c = Attack.cell_get(i)
      if c ~= nil and not Attack.cell_is_empty(c) and Attack.act_enemy(c) then
        target = c
        break
      end
    end
  end
  if target == nil then
    return false
  end
  Attack.act_damage(target)
  return true
end

-- The shaman's war cry, an ability without target cells: the shaman keeps
-- that it cried (once a battle), and the battle log tells of it.
function warcry()
  Attack.val_store("warcry", 1)
  return true, "war cry", ""
end

-- An "ondamage" unit's hook (start, hit time, killed, attacker's side): the
-- blows its stacks took and those that killed, kept for the battle's
-- record; it queues nothing.
function count_blows(start, hit, killed, side)
  blows_taken = (blows_taken or 0) + 1
  if killed then
    kills_taken = (kills_taken or 0) + 1
  end
end

-- A spike trap the set-up stood on the board buries spikes at the first
-- round: a spike trap is laid (lying in the ground, standing on no cell)
-- on every free cell next to an enemy stack, where the enemy steps first.
-- Battles without a spike trap lay none.
function on_round_start(round, t)
  if round ~= 1 then
    return true
  end
  local spikes = false
  for i = 1, Attack.act_count() - 1 do
    if Attack.act_pawn(i) and Attack.act_name(i) == "spike_trap" then
      spikes = true
    end
  end
  if not spikes then
    return true
  end
  local enemies = {}
  for i = 0, Attack.cell_count() - 1 do
    local c = Attack.cell_get(i)
    if c ~= nil and not Attack.cell_is_empty(c) and Attack.act_chesspiece(c) and Attack.act_belligerent(c) == 4 then
      enemies[#enemies + 1] = c
    end
  end
  for i = 0, Attack.cell_count() - 1 do
    local c = Attack.cell_get(i)
    if c ~= nil and Attack.cell_is_empty(c) and Attack.cell_is_pass(c) then
      for _, e in ipairs(enemies) do
        if Attack.cell_dist(e, c) == 1 then
          local trap = Attack.atom_spawn(c, 0, "spike_trap", 0)
          if trap ~= nil then
            Attack.cell_set_trap(c, trap, 0.01)
          end
          break
        end
      end
    end
  end
  return true
end

-- The spikes are laid against the hero's enemies: only their units are
-- trapped (the hero's stacks walk over them).
function spike_trap_can_trap(unit)
  return Attack.act_enemy(unit, 1)
end

-- A laid spike trap springs under the unit that stepped on it (the
-- spikes' blow) and breaks: the cell holds no trap any more.
function spike_trap_spring()
  local cell = Attack.get_target(0)
  if cell == nil then
    return false
  end
  if not Attack.cell_is_empty(cell) then
    Attack.act_damage(cell)
  end
  Attack.cell_set_trap(cell)
  return true
end
