||set||title||Correct a word||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Correct “||word||”</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
<form class="box" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="wordi" value="||wordi||">
<input type="hidden" name="fld" value="||fld||">
<input type="hidden" name="item" value="||item||">
<input type="hidden" name="fwdedit" value="||fwdedit||">
<input type="hidden" name="attachment_names" value="||attachment_names||">
<input type="hidden" name="fwdedit_attachments" value="||fwdedit_attachments||">
<input type="hidden" name="iswysiwyg" value="||iswysiwyg||">
||ifdef||list_alt||
<label>Suggestions
<select name="altword"><option>||list_alt||</option></select>
</label>
<div class="buttons">
<button type="submit" name="spell_alt" value="on">Use the suggestion</button>
</div>
||else||
<p>The dictionary has no suggestion for this word.</p>
||endif||
<label>Or type the word as it should be
<input type="text" name="spell_value" value="||word||" autocapitalize="none">
</label>
<div class="buttons">
<button type="submit" name="spell_set" value="on">Use what I typed</button>
<button type="submit" class="second" name="spell_add" value="on">Add it to my word list</button>
<button type="submit" class="second" name="spell_back" value="on">Back to the list</button>
</div>
</form>
</main>
||include||foot.inc||
